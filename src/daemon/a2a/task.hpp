#pragma once
// One finished task of the agent endpoint, and the list of them that the daemon keeps.
//
// A task is stored once, already finished, and never changes afterwards. The list lives
// in DaemonState (under its lock), newest first, and holds at most kMaxTasks.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace tesmari::daemon::a2a {

enum class A2aTaskState { Completed, Failed };

// "TASK_STATE_COMPLETED" or "TASK_STATE_FAILED".
std::string_view wire_text(A2aTaskState state) noexcept;

struct A2aTask {
  std::string id;  // "task-{unix ms}-{counter:04x}", see task_id.hpp
  std::optional<std::string> context_id;
  // The model's answer: present (possibly empty) for a completed task, absent for a
  // failed one.
  std::optional<std::string> output;
  A2aTaskState state = A2aTaskState::Failed;
  std::int64_t timestamp_ms = 0;  // Unix time at which the outcome arrived
};

inline constexpr std::size_t kMaxTasks = 100;

// Newest at the front.
using TaskList = std::deque<A2aTask>;

// Puts `task` at the front and drops the oldest tasks beyond kMaxTasks.
void insert_task(TaskList& tasks, A2aTask task);

}  // namespace tesmari::daemon::a2a
