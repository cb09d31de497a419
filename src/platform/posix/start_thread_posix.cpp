#include "platform/start_thread.hpp"

#include <signal.h>

namespace tesmari::platform {

// Signals go to the threads that wait for them, never to the start thread; a child starts
// from the default mask and dispositions all the same (fork_exec resets them).
void prepare_start_thread() {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

}  // namespace tesmari::platform
