#pragma once
// The JSON forms of a task (object members sorted by key, as nlohmann::json keeps them):
//
//   {"artifacts":[{"artifactId":"art-{id}","parts":[{"mediaType":"text/plain","text":…}]}],
//    "contextId":… or null,"id":…,
//    "status":{"message":{…},"state":"TASK_STATE_…","timestamp":"2025-12-12T17:53:04.007Z"}}
//
// "artifacts" is empty without an output; "message" is there only for a failed task:
// {"messageId":"msg-{id}","parts":[{"mediaType":"text/plain","text":…}],"role":"ROLE_AGENT"}.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "daemon/a2a/task.hpp"

namespace tesmari::daemon::a2a {

// `unix_ms` in UTC as YYYY-MM-DDTHH:MM:SS.mmmZ, split by floor division (so -1 is
// 1969-12-31T23:59:59.999Z). A time outside the years 0000 to 9999, which this form cannot
// write, gives the current time instead.
std::string timestamp_text(std::int64_t unix_ms);

// Unix milliseconds of `t` (negative before 1970).
std::int64_t unix_millis_signed(std::chrono::system_clock::time_point t);

// A stored task as the task methods show it: a failure's message text is "execution
// failed" and the timestamp is the task's own.
nlohmann::json task_to_json(const A2aTask& task);

// A task as message sending returns it: a failure's message text is `failure_text` and
// the timestamp is the current time.
nlohmann::json sent_task_json(const A2aTask& task, std::string_view failure_text);

}  // namespace tesmari::daemon::a2a
