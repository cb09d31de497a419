#pragma once
// Task ids: "task-", the Unix time in milliseconds, "-", and a process-wide counter in
// lower-case hexadecimal of at least four digits ("task-1765562000000-000f"). The counter
// makes two ids of the same millisecond differ.

#include <cstdint>
#include <string>

namespace tesmari::daemon::a2a {

std::string make_task_id(std::uint64_t unix_ms, std::uint64_t counter);

// An id for now with the next counter value (the first call of the process gets 0).
// Safe for concurrent use.
std::string next_task_id();

}  // namespace tesmari::daemon::a2a
