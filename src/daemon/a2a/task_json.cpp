/*
 * Turns a task into its JSON object. Both public forms go through task_object and differ only in
 * the failure text and the timestamp they hand it: a stored task brings its own time, a sent one
 * takes the clock's. Timestamps pass through timestamp_text, which falls back to now_text when the
 * date cannot be written.
 */
#include "daemon/a2a/task_json.hpp"

#include <fmt/format.h>

#include "util/json_members.hpp"

namespace tesmari::daemon::a2a {

namespace {

using nlohmann::json;

json text_part(std::string_view text) {
  return json::array({{{"mediaType", "text/plain"}, {"text", text}}});
}

json task_object(const A2aTask& task, std::string_view failure_text, std::string timestamp) {
  json artifacts = json::array();
  if (task.output) {
    artifacts.push_back({{"artifactId", "art-" + task.id}, {"parts", text_part(*task.output)}});
  }
  json status = {{"state", wire_text(task.state)}, {"timestamp", std::move(timestamp)}};
  if (task.state == A2aTaskState::Failed) {
    status["message"] = {{"messageId", "msg-" + task.id},
                         {"parts", text_part(failure_text)},
                         {"role", "ROLE_AGENT"}};
  }
  json object = {
      {"artifacts", std::move(artifacts)}, {"id", task.id}, {"status", std::move(status)}};
  util::put_or_null(object, "contextId", task.context_id);
  return object;
}

// timestamp_text calls this for a year it cannot write, and this calls it back; the recursion ends
// because the clock itself reads a year that fits.
std::string now_text() {
  return timestamp_text(unix_millis_signed(std::chrono::system_clock::now()));
}

}  // namespace

std::int64_t unix_millis_signed(std::chrono::system_clock::time_point t) {
  // Floor rounds towards the past: half a millisecond before 1970 gives -1, where duration_cast
  // would give 0.
  return std::chrono::floor<std::chrono::milliseconds>(t).time_since_epoch().count();
}

std::string timestamp_text(std::int64_t unix_ms) {
  using namespace std::chrono;
  const sys_time<milliseconds> time{milliseconds(unix_ms)};
  // Floor keeps the time of day non-negative: -1 ms falls on day -1 with 86399999 ms left.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const int year = static_cast<int>(date.year());
  // Days beyond the calendar's years wrap round; compare the date back with the day.
  if (year < 0 || year > 9999 || sys_days(date) != day) return now_text();
  const hh_mm_ss clock{time - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year,
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                     clock.subseconds().count());
}

json task_to_json(const A2aTask& task) {
  return task_object(task, "execution failed", timestamp_text(task.timestamp_ms));
}

json sent_task_json(const A2aTask& task, std::string_view failure_text) {
  return task_object(task, failure_text, now_text());
}

}  // namespace tesmari::daemon::a2a
