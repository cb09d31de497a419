/*
 * Builds task ids from the wall clock and an atomic counter.
 */
#include "daemon/a2a/task_id.hpp"

#include <atomic>

#include <fmt/format.h>

#include "util/time.hpp"

namespace tesmari::daemon::a2a {

namespace {

std::atomic<std::uint64_t> task_counter{0};

}  // namespace

std::string make_task_id(std::uint64_t unix_ms, std::uint64_t counter) {
  // The counter is padded, not cut: 15 gives 000f and 65536 gives 10000.
  return fmt::format("task-{}-{:04x}", unix_ms, counter);
}

std::string next_task_id() {
  // Relaxed order is enough, as only the number's uniqueness matters.
  const std::uint64_t counter = task_counter.fetch_add(1, std::memory_order_relaxed);
  return make_task_id(util::unix_millis_now(), counter);
}

}  // namespace tesmari::daemon::a2a
