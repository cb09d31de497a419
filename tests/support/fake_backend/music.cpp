#include "music.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

namespace fake_backend {
namespace {
using nlohmann::json;

std::atomic<std::size_t> polls_since_submit{0};
std::mutex log_mutex;

void log_request(const std::string& log_path, std::string_view path, const std::string& body) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  const std::lock_guard lock(log_mutex);
  std::ofstream(log_path, std::ios::app | std::ios::binary) << ms << ' ' << path << ' ' << body << '\n';
}

json read_script(const std::optional<std::string>& path) {
  if (!path) return json::object();
  std::ifstream in(*path);
  std::stringstream text;
  text << in.rdbuf();
  json script = json::parse(text.str(), nullptr, false);
  return script.is_object() ? script : json::object();
}

MusicAnswer answer_of(const json& entry) {
  MusicAnswer answer;
  answer.status = entry.value("status", 200u);
  if (entry.contains("raw")) {
    answer.body = entry["raw"].get<std::string>();
  } else {
    answer.body = entry.value("body", json::object()).dump();
  }
  return answer;
}

const json kDefaultSubmit = {{"body", {{"code", 200}, {"data", {{"task_id", "task-1"}}}}}};
const json kDefaultPoll = {
    {"body", {{"code", 200}, {"data", json::array({{{"status", 1}, {"result", "[]"}}})}}}};

}  // namespace

std::optional<MusicAnswer> music_answer(const Settings& settings, std::string_view path,
                                        const std::string& body) {
  if (path != "/release_task" && path != "/query_result") return std::nullopt;
  if (const auto log_path = settings.get("music-log")) log_request(*log_path, path, body);
  const json script = read_script(settings.get("music-script"));
  if (path == "/release_task") {
    polls_since_submit = 0;
    return answer_of(script.value("submit", kDefaultSubmit));
  }
  const std::size_t index = polls_since_submit++;
  const json polls = script.value("polls", json::array());
  if (!polls.is_array() || polls.empty()) return answer_of(kDefaultPoll);
  return answer_of(polls[std::min(index, polls.size() - 1)]);
}

}  // namespace fake_backend
