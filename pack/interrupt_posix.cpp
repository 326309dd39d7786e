// Interruptions on POSIX systems: the handler sets a flag and nothing else, which is all a signal
// handler may safely do while other threads encode.
#include <signal.h>

#include <atomic>
#include <cstdlib>

#include "pack/interrupt.h"

namespace {
std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void Catch(int signal) { caught = signal; }
}  // namespace

void CatchInterruptions() {
  struct sigaction action = {};
  action.sa_handler = Catch;
  // Reads and writes go on where they were; the handler gives way to the default after the first.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int signal : kSignals) {
    // One ignored already stays so: under nohup, or in a script's background job.
    struct sigaction before;
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

bool Interrupted() { return caught.load(std::memory_order_relaxed) != 0; }

void EndInterrupted() {
  const int signal = caught;
  ::signal(signal, SIG_DFL);
  raise(signal);
  std::_Exit(128 + signal);
}
