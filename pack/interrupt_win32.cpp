// Interruptions on Windows: the system calls the handler on a thread of its own.
#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "pack/interrupt.h"

namespace {
std::atomic<bool> caught{false};

BOOL WINAPI Catch(DWORD event) {
  if (caught.exchange(true)) ExitProcess(STATUS_CONTROL_C_EXIT);  // the second one
  // The console closing, or the session ending, ends the process once this returns: it waits
  // (Windows allows about 5 seconds) for the build to remove its work files and exit.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(5000);
  return TRUE;
}
}  // namespace

void CatchInterruptions() { SetConsoleCtrlHandler(Catch, TRUE); }

bool Interrupted() { return caught.load(std::memory_order_relaxed); }

void EndInterrupted() { ExitProcess(STATUS_CONTROL_C_EXIT); }
