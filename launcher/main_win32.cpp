// The process entry. The launcher has no use for the C runtime's start-up (its argument parsing,
// its exception and floating-point set-up, its thread-local storage), which would cost a sixth of
// the stub: Windows calls QuillEntry directly (cmake/QuillCommon.cmake names it), and the launcher
// takes its argument string from the command line itself, so that quoting follows its own rule.
// What it uses of the runtime (memory, exit) is msvcrt.dll's, which sets itself up.
#include <windows.h>

#include <cstddef>

#include "launcher/argument_string.h"
#include "launcher/launcher_state.h"
#include "launcher/run_launcher.h"

// The linker lays out the static constructors between a -1 and a 0, under this name of its own.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the linker's symbol
extern "C" void (*__CTOR_LIST__[])();

namespace {
// An installer is started from download folders that anyone can write to, and it runs elevated:
// a DLL planted beside it must never be loaded. Restrict the search for DLLs loaded at run time to
// System32 before anything can load one. SetDefaultDllDirectories is looked up because older
// systems lack it; there, removing the current directory from the search is the best available.
void RestrictDllSearch() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  const auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
  SetDllDirectoryA("");
}

// Runs the static constructors (globals with a start value that is not a constant, and the seams of
// test builds), as the runtime's start-up would: last first.
void RunStaticConstructors() {
  std::size_t count = 0;
  while (__CTOR_LIST__[count + 1]) ++count;
  for (; count > 0; --count) __CTOR_LIST__[count]();
}
}  // namespace

extern "C" void QuillEntry() {
  RestrictDllSearch();
  RunStaticConstructors();
  // The state record lives in zero-filled memory (it holds two large text fields that would
  // otherwise be stored in the executable); only the work-directory name has a start value.
  ResetLauncherState();
  ExitProcess(static_cast<UINT>(
      RunLauncher(GetModuleHandleA(nullptr), SkipProgramName(GetCommandLineA()))));
}
