#include <windows.h>

#include <string_view>

#include "base/bounded_text.h"
#include "base/win32_owners.h"
#include "fsutil/ansi_path.h"
#include "fsutil/file_system.h"
#include "handoff/command_line.h"
#include "handoff/setup_launch.h"
#include "launcher/exit_code.h"
#include "launcher/launcher_state.h"
#include "launcher/messages.h"
#include "launcher/work_path.h"
#include "payload/extract.h"
#include "payload/manifest.h"
#include "payload/unpacked_file.h"
#include "progress/progress_report.h"

namespace {
constexpr DWORD kIdleWaitMs = 3000;
constexpr std::size_t kStatusBufferSize = 256;
constexpr std::size_t kReasonSize = 128;

void ShowStartingStatus() {
  SetProgress(100);
  char status[kStatusBufferSize] = {};
  LoadStringA(g_state.instance, kStringStartingSetup, status, sizeof status);
  SetStatusText(status);
}

// The package directory to name behind " -a ", or the empty string when there is none beside the
// launcher. Its 8.3 form keeps the blank-separated line readable; when that form cannot be had the
// long form is still a usable path.
void FindPackageDirectory(const char* modulePath, char* out, std::size_t capacity) {
  char longForm[kPathBufferSize];
  out[0] = '\0';
  if (!PackageDirectoryOf(modulePath, longForm, sizeof longForm) || !FileExists(longForm)) return;
  const DWORD length = GetShortPathNameA(longForm, out, static_cast<DWORD>(capacity));
  if (length != 0 && length < capacity) return;
  if (!CopyBounded(out, capacity, longForm)) out[0] = '\0';  // a cut path would name another
}

BOOL CALLBACK RemoveEntryFile(HMODULE, LPCSTR, LPSTR name, LONG_PTR) {
  if (!IS_INTRESOURCE(name)) RemoveUnpackedFile(name);  // a numbered resource was never unpacked
  return TRUE;
}

// Deletes what the run unpacked (every file of the package, and whatever else the manifest
// records), the manifest and the fennel.moss tree; the work directory goes at the end of the run,
// when the program left nothing else in it (ReleaseWorkDirectory).
void CleanUp() {
  EnumResourceNamesA(g_state.instance, kPayloadType, RemoveEntryFile, 0);
  ForEachSolidName(RemoveUnpackedFile);
  ForEachRecordedName(RemoveUnpackedFile);
  char path[kShortPathBufferSize];
  if (MakeWorkPath(kManifestName, sizeof path, path)) RemoveFile(path);
  if (MakeWorkPath(kScratchTreeName, sizeof path, path)) DeleteTree(path, 1);
}

// `what`, and when `error` is not 0 the error's number behind it, into `out`.
void DescribeError(const char* what, DWORD error, char* out, std::size_t capacity) {
  CopyBounded(out, capacity, what);
  if (error == 0) return;
  char digits[12];  // a blank and up to ten digits: wsprintfA cannot write past them
  wsprintfA(digits, " %lu", error);
  AppendBounded(out, capacity, digits);
}

// The setup program was not started: says why in the event log. What was unpacked stays in the
// work directory to be looked at (the next run there removes it). Answers 0.
int NotStarted(const char* why, DWORD error) {
  char reason[kReasonSize];
  DescribeError(why, error, reason, sizeof reason);
  RecordEnd(kSetupNotStartedEnd, reason, ComposeExitCode(g_state));
  return 0;
}

// The launcher's own path as the setup program can open it with the ANSI calls: its short form
// when the path has no name in the system's code page. 1 when found, -1 when it is longer than
// a command line can take, 0 when it has no such form (reported).
int FindLauncherPath(char* out, std::size_t capacity) {
  wchar_t wide[kPathBufferSize];
  const DWORD length = GetModuleFileNameW(nullptr, wide, kPathBufferSize);
  const AnsiPathForm form = length == 0 || length >= kPathBufferSize
                                ? AnsiPathForm::kTooLong
                                : ToAnsiPath(wide, out, capacity);
  switch (form) {
    case AnsiPathForm::kWhole:
    case AnsiPathForm::kShort:
      return 1;
    case AnsiPathForm::kTooLong:
      return -1;
    case AnsiPathForm::kNone:
      ReportPathWithoutAnsiForm(kLauncherWithoutAnsiFormEnd, wide, ComposeExitCode(g_state));
      return 0;
  }
  return 0;
}

// Builds the line for the chosen program; 0 when the launcher's path has no form the setup
// program opens or the line is longer than the system starts a program with, reported.
int BuildCommandLine(HandoffProgram program, const char* programPath, char* out,
                     std::size_t capacity) {
  char launcherPath[kPathBufferSize] = {};
  char packageDir[kPathBufferSize] = {};
  int found = 1;
  if (program == HandoffProgram::kSetup) {
    found = FindLauncherPath(launcherPath, sizeof launcherPath);
    if (found == 0) return 0;
    FindPackageDirectory(launcherPath, packageDir, sizeof packageDir);
  }
  const CommandLineParts parts = {programPath, packageDir, launcherPath, g_state.passThroughArgs};
  // The system counts the line in UTF-16 characters, as it converts the line for the program.
  const int characters = found > 0 && ComposeCommandLine(program, parts, out, capacity)
                             ? MultiByteToWideChar(CP_ACP, 0, out, -1, nullptr, 0)
                             : 0;
  if (characters > 0 && static_cast<std::size_t>(characters) <= kCommandLineMaxChars) return 1;
  return NotStarted("its command line would be longer than Windows allows (32,767 characters)", 0);
}
}  // namespace

int RunSetupAndCleanUp() {
  if (g_state.unpackMode) return 1;
  // A package that could not be unpacked whole is damaged or incomplete: its setup program would
  // install whatever part of it arrived, so none is started. (The failure was reported.)
  if (g_state.extractionStopped) {
    if (WorkDirIsOurs()) CleanUp();
    return 0;
  }
  // A work directory this run does not hold received nothing from it, and what is in it (perhaps
  // another launcher's package, unpacked under the same name) is neither started nor deleted.
  if (!WorkDirIsOurs()) return NotStarted("no work directory of this run holds the package", 0);
  ShowStartingStatus();

  char workDir[kPathBufferSize];
  char manifest[kPathBufferSize];
  char setupPath[kPathBufferSize];
  char uninstallerPath[kPathBufferSize];
  MakeWorkPath("", sizeof workDir, workDir);
  MakeWorkPath(kManifestName, sizeof manifest, manifest);
  MakeWorkPath(kSetupName, sizeof setupPath, setupPath);
  MakeWorkPath(kUninstallerName, sizeof uninstallerPath, uninstallerPath);

  char recorded[kPathBufferSize] = {};
  if (manifest[0]) {
    GetPrivateProfileStringA(kManifestSection, kUninstallerName, "", recorded, sizeof recorded,
                             manifest);
  }
  const HandoffProgram program =
      ChooseProgram(uninstallerPath[0] && FileExists(uninstallerPath), recorded);
  const char* programPath = program == HandoffProgram::kUninstaller ? uninstallerPath : setupPath;
  if (!programPath[0] || !workDir[0]) return NotStarted("its path is too long", 0);
  if (!FileExists(programPath)) {
    return NotStarted("the package holds no SETUP.EXE", 0);
  }

  // The line may be as long as CreateProcessA allows, far more than a stack frame should hold.
  UniqueHeap lineBuffer(std::calloc(kCommandLineSize, 1));
  char* commandLine = static_cast<char*>(lineBuffer.get());
  if (!commandLine) return NotStarted("no memory for its command line", 0);
  if (!BuildCommandLine(program, programPath, commandLine, kCommandLineSize)) return 0;

  // The program's path goes separately as the application name, so a work directory with blanks
  // cannot be misread, while the line itself reaches the program exactly as composed.
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(programPath, commandLine, nullptr, nullptr, FALSE, 0, nullptr, workDir,
                      &startup, &process)) {
    return NotStarted("Windows error", GetLastError());
  }
  g_state.setupStarted = 1;
  UniqueHandle processHandle(process.hProcess);
  CloseHandle(process.hThread);

  WaitForInputIdle(processHandle.get(), kIdleWaitMs);
  if (!g_state.silentMode && g_state.dialog) {
    DestroyWindow(g_state.dialog);
    g_state.dialog = nullptr;
  }

  DWORD exitCode = 0;
  if (WaitForSingleObject(processHandle.get(), INFINITE) == WAIT_OBJECT_0 &&
      GetExitCodeProcess(processHandle.get(), &exitCode)) {
    g_state.setupExitCode = exitCode;
  } else {
    // The program ran, but how it ended is unknown: report the launcher's own failure.
    g_state.setupStarted = 0;
    char reason[kReasonSize];
    DescribeError("Windows error", GetLastError(), reason, sizeof reason);
    RecordEnd(kSetupLostEnd, reason, ComposeExitCode(g_state));
  }
  processHandle.reset();

  CleanUp();
  return 1;
}
