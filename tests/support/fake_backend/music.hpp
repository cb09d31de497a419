#pragma once
// The fake back-end's music task API: scripted answers to POST /release_task and POST
// /query_result, and a log of the requests it got, for tests of the daemon's music route.

#include <optional>
#include <string>
#include <string_view>

#include "settings.hpp"

namespace fake_backend {

struct MusicAnswer {
  unsigned status = 200;
  std::string body;
};

// The answer to a task API request, or nothing for any other path. With `music-log`
// set, first appends "{ms} {path} {body}" to that file (ms: the monotonic clock in
// milliseconds). The answer comes from the JSON file `music-script`, read anew for every
// request:
//   {"submit": ANSWER, "polls": [ANSWER, ...]}
// where ANSWER is {"status": N (default 200), "body": JSON} or {"status": N, "raw":
// TEXT}. A submit resets the poll count; the n-th poll after it gets the n-th entry of
// "polls", the last one again once they run out. Without a script, or with a part
// missing, a submit gets task "task-1" and a poll a finished task with result "[]".
std::optional<MusicAnswer> music_answer(const Settings& settings, std::string_view path,
                                        const std::string& body);

}  // namespace fake_backend
