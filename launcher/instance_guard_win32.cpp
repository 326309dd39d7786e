#include <windows.h>

#include "fsutil/file_system.h"
#include "launcher/exit_code.h"
#include "launcher/fatal.h"
#include "launcher/instance_guard.h"
#include "launcher/launcher_state.h"
#include "launcher/messages.h"
#include "launcher/work_dir_name.h"
#include "launcher/work_path.h"

namespace {
// Looked for in this order: another launcher's progress dialog, then the setup program's windows.
constexpr const char* kWatchedClasses[] = {"QuillExtracting", "QuillSetupDlg", "QuillSetup"};
constexpr int kLauncherClass = 0;

// Whether the work directory `name` (already in g_state.workDirName) is taken; one that is not
// is claimed here, before anything is written into or deleted from it. While another instance
// runs (-mmi), any file or directory of that name is taken: it may be that instance's. So is one
// that another launcher holds, whatever its mode, one the launcher cannot trust or write to (a
// link, a file, a directory that someone else owns or may change), and one it cannot make. One
// that passes is used again, a user's own files and all.
bool IsWorkDirTaken(const char* /*name*/, void* context) {
  const bool anyExisting = *static_cast<const bool*>(context);
  char path[kPathBufferSize];
  // A path that cannot be composed (no temp directory, or one too long) names no usable
  // directory: taken, so that the run ends with "Cannot create temp directory". (Unpack mode
  // needs none and never asks.)
  if (!MakeWorkDirPath(sizeof path, path)) return true;
  if (!FileExists(path)) {
    CreateParentDirectories(path);  // the temp directory itself, should it be missing
    if (CreateWorkDirectory()) return false;
    // One that cannot be made (a missing drive, a temp directory that cannot be written) is
    // taken: when no name can be made, the run ends with "Cannot create temp directory" instead
    // of failing every entry. One that appeared meanwhile is judged like any other found.
    if (!FileExists(path)) return true;
  } else if (anyExisting) {
    return true;
  }
  return !HoldWorkDirectory(path);
}
}  // namespace

int GuardInstance() {
  HWND found = nullptr;
  int which = 0;
  for (; which < static_cast<int>(sizeof kWatchedClasses / sizeof kWatchedClasses[0]); ++which) {
    found = FindWindowA(kWatchedClasses[which], nullptr);
    if (found) break;
  }
  if (found && !g_state.allowMultiple) {
    // A busy launcher runs no message loop: anything that restores or activates its dialog would
    // either wait for it or act at some later moment, so its dialog is left as it is.
    // A setup program's window may belong to any program that took the class name, and its thread
    // may never answer: the restore is only posted to it (ShowWindow would wait for that thread),
    // and SetForegroundWindow sends it nothing either.
    if (which != kLauncherClass) {
      ShowWindowAsync(found, SW_RESTORE);
      SetForegroundWindow(found);
    }
    RecordEnd(kHandedOverEnd, kWatchedClasses[which], kExitHandedOver);
    return 0;
  }

  // Unpack mode writes into the current directory only: it claims no work directory, and leaves
  // the temp directory as it found it (another launcher's work directory included).
  if (g_state.unpackMode) return 1;
  bool anyExisting = found != nullptr;
  if (!ChooseFreeWorkDirName(g_state.workDirName, sizeof g_state.workDirName, IsWorkDirTaken,
                             &anyExisting)) {
    EndWithFatalMessage(kCannotCreateTempEnd);
  }
  return 1;
}
