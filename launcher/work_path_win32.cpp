#include <windows.h>

#include "base/win32_owners.h"
#include "fsutil/file_system.h"
#include "launcher/launcher_state.h"
#include "launcher/work_path.h"

namespace {
// The handle that marks the work directory busy, from the claim to the end of the run. A plain
// handle: a global with a destructor would need the C runtime's start-up, which the launcher does
// without (launcher/main_win32.cpp); the end of the process closes it should the run not.
HANDLE g_workDirHold = nullptr;

// The temp directory. GetTempPath2A, where the system has it (Windows 11, Server 2022), gives
// SYSTEM a directory only SYSTEM may write (Windows\SystemTemp) instead of Windows\Temp, where
// every user may create directories, and every other caller the same as GetTempPathA. It is
// looked up once: older systems lack it.
using GetTempPathFn = DWORD(WINAPI*)(DWORD, LPSTR);
GetTempPathFn g_getTempPath = nullptr;

DWORD GetTempDirectory(DWORD size, char* out) {
  if (!g_getTempPath) {
    g_getTempPath = reinterpret_cast<GetTempPathFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetTempPath2A")));
    if (!g_getTempPath) g_getTempPath = GetTempPathA;
  }
  return g_getTempPath(size, out);
}

// What the hold asks for: adding files (which another launcher's same hold cannot share), and
// reading the attributes and the descriptor that are judged through it.
constexpr DWORD kHoldAccess = FILE_ADD_FILE | FILE_READ_ATTRIBUTES | READ_CONTROL;

void KeepHold(HANDLE hold) {
  g_workDirHold = hold;
  g_state.workDirReady = 1;
}
}  // namespace

int MakeWorkPath(const char* name, std::size_t bufferSize, char* out) {
  char tempDir[MAX_PATH + 1];
  const DWORD length = GetTempDirectory(sizeof tempDir, tempDir);
  if (length == 0 || length >= sizeof tempDir) {
    if (bufferSize) out[0] = '\0';
    return 0;
  }
  return ComposeWorkPath({tempDir, length}, g_state.workDirName, name, out, bufferSize);
}

int MakeWorkDirPath(std::size_t bufferSize, char* out) {
  if (!MakeWorkPath("", bufferSize, out)) return 0;
  const int length = lstrlenA(out);
  if (length > 0 && out[length - 1] == '\\') out[length - 1] = '\0';
  return 1;
}

bool HoldWorkDirectory(const char* path) {
  // The link itself, should the name be one: it is refused. Judged through the hold, the
  // directory judged is the one held, whatever the path names by now. (Wine opens what a link
  // leads to even when asked for the link itself, and shows the link only by its path, which is
  // looked at too.)
  UniqueFile hold(CreateFileA(path, kHoldAccess, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!hold || IsReparsePoint(path) || JudgeDirectory(hold.get()) != DirVerdict::kUsable) {
    return false;
  }
  KeepHold(hold.release());
  return true;
}

bool CreateWorkDirectory() {
  // Made with the protected DACL and held in the same step, it holds nothing of anyone else's and
  // needs no judgement of its permissions (a volume without any, such as FAT, could not pass one,
  // nor can a directory under Wine, which keeps no descriptor).
  char tempDir[MAX_PATH + 1];
  const DWORD length = GetTempDirectory(sizeof tempDir, tempDir);
  if (length == 0 || length >= sizeof tempDir) return false;
  UniqueFile hold(CreateProtectedDirectory(tempDir, g_state.workDirName, kHoldAccess));
  if (!hold) return false;
  KeepHold(hold.release());
  return true;
}

bool WorkDirIsOurs() { return g_state.workDirReady != 0; }

void ReleaseWorkDirectory() {
  if (!g_state.workDirReady) return;
  CloseHandle(g_workDirHold);
  g_workDirHold = nullptr;
  g_state.workDirReady = 0;
  char path[kPathBufferSize];
  if (MakeWorkDirPath(sizeof path, path)) DeleteTree(path, 0);
}
