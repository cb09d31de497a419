#pragma once
// The task methods of the agent endpoint: lookup ("tasks/get", "GetTask", and
// "tasks/cancel", "CancelTask", which change nothing: every stored task is finished) and
// the list ("tasks/list", "ListTasks"). Both hold the state's read lock for one pass over
// the task list only.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "daemon/a2a/json_rpc.hpp"
#include "daemon/a2a/task.hpp"
#include "daemon/server/shared_state.hpp"

namespace tesmari::daemon::a2a {

inline constexpr std::uint64_t kDefaultListLimit = 50;

// The task whose id is params "id" as its JSON object; -32602 "missing params.id" when
// that is not a string, -32002 "task not found" when no stored task has it.
RpcOutcome get_task(const server::SharedState& shared, const nlohmann::json& params);

// params "limit" when it is a JSON integer from 0 to 2^64 - 1, at most kMaxTasks;
// kDefaultListLimit for anything else (absent, negative, 5.0, a string, ...).
std::uint64_t list_limit(const nlohmann::json& params);

// The JSON objects of the first `limit` tasks, newest first, of those whose context id
// equals `context` (of every task when there is no filter).
nlohmann::json list_tasks(const TaskList& tasks, std::optional<std::string_view> context,
                          std::uint64_t limit);

// {"tasks": [...]} filtered by params "contextId" when it is a string.
RpcOutcome list_tasks_method(const server::SharedState& shared, const nlohmann::json& params);

}  // namespace tesmari::daemon::a2a
