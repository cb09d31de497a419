/*
 * Answers task lookups and listings from the shared state. Each method reads its parameters first
 * and then takes the read lock, which it holds until the JSON is built, since the tasks are read
 * in place. list_tasks takes no lock itself and relies on its caller for that.
 */
#include "daemon/a2a/task_methods.hpp"

#include <algorithm>

#include "daemon/a2a/task_json.hpp"
#include "util/json_read.hpp"

namespace tesmari::daemon::a2a {

using nlohmann::json;

RpcOutcome get_task(const server::SharedState& shared, const json& params) {
  const std::string* id = util::find_string_member(params, "id");
  if (!id) return std::unexpected(JsonRpcError{kInvalidParams, "missing params.id"});
  const auto state = shared.read();
  const auto found = std::find_if(state->tasks.begin(), state->tasks.end(),
                                  [&](const A2aTask& task) { return task.id == *id; });
  if (found == state->tasks.end()) {
    return std::unexpected(JsonRpcError{kTaskNotFound, "task not found"});
  }
  return task_to_json(*found);
}

std::uint64_t list_limit(const json& params) {
  const json* limit = util::find_member(params, "limit");
  const std::optional<std::uint64_t> count = limit ? util::json_u64(*limit) : std::nullopt;
  // A given 0 counts as a value and lists nothing; an absent or unreadable limit gives the
  // default.
  return count ? std::min<std::uint64_t>(*count, kMaxTasks) : kDefaultListLimit;
}

json list_tasks(const TaskList& tasks, std::optional<std::string_view> context,
                std::uint64_t limit) {
  json listed = json::array();
  for (const A2aTask& task : tasks) {
    // The size counts tasks that passed the filter, so skipped ones do not use up the limit.
    if (listed.size() >= limit) break;
    if (context && task.context_id != *context) continue;
    listed.push_back(task_to_json(task));
  }
  return listed;
}

RpcOutcome list_tasks_method(const server::SharedState& shared, const json& params) {
  std::optional<std::string_view> context;
  // The view points into params, which outlives its use here.
  if (const std::string* given = util::find_string_member(params, "contextId")) context = *given;
  const std::uint64_t limit = list_limit(params);
  const auto state = shared.read();
  return json{{"tasks", list_tasks(state->tasks, context, limit)}};
}

}  // namespace tesmari::daemon::a2a
