#pragma once
// What the fake back-end does to processes, on each system: its own id, a grandchild
// that lives until it is killed, and ignoring the interrupt signal.

#include <optional>

namespace fake_backend {

long current_process_id();

// Starts a grandchild that does nothing until it is killed, in this process's group
// (POSIX) or job (Windows); its process id, or nothing when it cannot be started.
std::optional<long> start_idle_grandchild();

// Lets the interrupt (SIGINT, Ctrl+C) go unanswered, here and in children started later.
void ignore_interrupt();

// Waits until the process is killed.
[[noreturn]] void idle_forever();

}  // namespace fake_backend
