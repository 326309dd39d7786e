#include "launcher/run_launcher.h"

#include "fsutil/file_system.h"
#include "handoff/setup_launch.h"
#include "launcher/exit_code.h"
#include "launcher/fatal.h"
#include "launcher/instance_guard.h"
#include "launcher/launcher_state.h"
#include "launcher/messages.h"
#include "launcher/options.h"
#include "launcher/work_path.h"
#include "payload/extract.h"
#include "payload/manifest.h"
#include "payload/unpacked_file.h"
#include "progress/progress_window.h"

namespace {
// Removes what an earlier run may have left (one killed, or whose setup program could not start):
// the files its manifest records, which were its package's and never the user's, so that this
// package's setup program finds only its own files; then that manifest and the fennel.moss tree.
// Only in a work directory this run holds: another launcher's, or one that is not the launcher's,
// is left alone, and so is everything in it. The directory itself, when nothing else is in it,
// goes at the end of the run (ReleaseWorkDirectory).
void RemoveLeftovers() {
  if (!WorkDirIsOurs()) return;
  ForEachRecordedName(RemoveUnpackedFile);
  char path[kShortPathBufferSize];
  if (MakeWorkPath(kManifestName, sizeof path, path)) RemoveFile(path);
  if (MakeWorkPath(kScratchTreeName, sizeof path, path)) DeleteTree(path, 1);
}

// Judges the payload as a whole before a file of it is written; false when nothing is to be
// unpacked. Traces of a payload that cannot be read whole (a checksum record cut loose from its
// entry, one part of the solid form) are damage. An image without any payload unpacks nothing:
// without -u its missing setup program says so; with plain -u this does (-u NAME has its own end).
bool JudgePayloadFirst() {
  const PayloadShape shape = JudgeOwnPayload();
  if (IsDamaged(shape)) {
    FailExtraction(kStringCorrupt, "");
    return false;
  }
  if (shape == PayloadShape::kNone && g_state.unpackMode && !g_state.unpackName[0]) {
    g_state.extractionFailed = 1;
    RecordEnd(kNoPackageEnd, "", kExitLauncherFailed);
    return false;
  }
  return true;
}
}  // namespace

int RunLauncher(HINSTANCE instance, const char* argumentString) {
  g_state.instance = instance;
  SetFatalReporter(ReportFatal);
  ParseOptions(argumentString);
  if (!GuardInstance()) return kExitHandedOver;

  EnumResourceNamesA(instance, kPayloadType, AddEntrySize, 0);
  AddSolidSize();
  RegisterGaugeClass();
  RegisterDialogClass();
  if (!g_state.silentMode) CreateProgressDialog();
  RemoveLeftovers();
  if (JudgePayloadFirst()) {
    EnumResourceNamesA(instance, kPayloadType, ExtractEntry, 0);
    // The solid form's files after the entries, unless the extraction has ended already (a
    // failure, or the one file -u asked for).
    if (!g_state.extractionStopped && !(g_state.unpackName[0] && g_state.unpackNameFound)) {
      ExtractSolid();
    }
  }
  CloseManifest();
  RunSetupAndCleanUp();
  ReleaseWorkDirectory();
  const int exitCode = ComposeExitCode(g_state);
  // -u NAME for a file the package does not hold: nothing else says so.
  if (g_state.unpackMode && g_state.unpackName[0] && !g_state.unpackNameFound) {
    RecordEnd(kNoSuchEntryEnd, g_state.unpackName, exitCode);
  }
  return exitCode;
}
