/*
 * Names task states for the wire and keeps the task list bounded.
 */
#include "daemon/a2a/task.hpp"

#include <utility>

namespace tesmari::daemon::a2a {

std::string_view wire_text(A2aTaskState state) noexcept {
  return state == A2aTaskState::Completed ? "TASK_STATE_COMPLETED" : "TASK_STATE_FAILED";
}

void insert_task(TaskList& tasks, A2aTask task) {
  // Added first, then trimmed: a full list grows to 101 and loses its oldest task.
  tasks.push_front(std::move(task));
  while (tasks.size() > kMaxTasks) tasks.pop_back();
}

}  // namespace tesmari::daemon::a2a
