#include <signal.h>
#include <unistd.h>

#include "process_control.hpp"

namespace fake_backend {

long current_process_id() {
  return static_cast<long>(::getpid());
}

std::optional<long> start_idle_grandchild() {
  const pid_t child = ::fork();
  if (child == 0) idle_forever();
  if (child < 0) return std::nullopt;
  return static_cast<long>(child);
}

void ignore_interrupt() {
  ::signal(SIGINT, SIG_IGN);
}

void idle_forever() {
  while (true) ::pause();
}

}  // namespace fake_backend
