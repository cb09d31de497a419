#include "daemon/server/music_generate_route.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/async_test.hpp"
#include "support/fake_backend_machine.hpp"
#include "support/net_testing.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ports.hpp"
#include "util/text_lines.hpp"

namespace tesmari::daemon::server {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

constexpr const char* kInputError = "'input' must be a JSON object matching ACE-Step /release_task";

// One request the fake back-end logged: its arrival on the monotonic clock, its path and
// its body.
struct LoggedRequest {
  std::int64_t ms = 0;
  std::string path;
  std::string body;
};

// The daemon's state with an ACE-Step recipe "ace" run by the fake back-end, whose task
// answers come from a script file, and a llama.cpp recipe "chat". Each generation starts
// the back-end anew.
class MusicGenerateTest : public testing::Test {
 protected:
  MusicGenerateTest() {
    machine_.recipe("ace", fmt::format("backend = \"acestep\"\nmodel = \"ace-step\"\n"
                                       "runtime = \"fake\"\n\n[env]\n"
                                       "FAKE_BACKEND_MUSIC_SCRIPT = \"{}\"\n"
                                       "FAKE_BACKEND_MUSIC_LOG = \"{}\"\n",
                                       script_path().string(), log_path().string()));
    machine_.recipe("chat", "backend = \"llama-cpp\"\nmodel = \"/models/chat.gguf\"\n");
    auto config = machine_.config();
    config.health_check_interval_ms = 50;
    config.backend_port_base = test_support::closed_port();
    shared_.emplace(new_shared_state(config, log_buffer::LogBuffer::create(), std::nullopt));
  }

  std::filesystem::path script_path() const { return machine_.tree().root() / "music.json"; }
  std::filesystem::path log_path() const { return machine_.tree().root() / "music.log"; }

  // The fake's answers for the next requests, and a fresh request log.
  void script(const json& answers) const {
    machine_.tree().write("music.json", answers.dump());
    std::filesystem::remove(log_path());
  }

  std::vector<LoggedRequest> logged() const {
    std::vector<LoggedRequest> requests;
    if (!std::filesystem::exists(log_path())) return requests;
    const std::string text = test_support::read_file(log_path());
    for (const std::string_view view : util::split_lines(text)) {
      const std::string line(view);
      if (line.empty()) continue;
      const auto first = line.find(' ');
      const auto second = line.find(' ', first + 1);
      requests.push_back({std::stoll(line.substr(0, first)),
                          line.substr(first + 1, second - first - 1), line.substr(second + 1)});
    }
    return requests;
  }

  std::pair<int, json> generate(std::string body) const {
    return test_support::run_async(
        [&](asio::io_context& context) -> asio::awaitable<std::pair<int, json>> {
          net::Headers headers;
          headers.append("content-type", "application/json");
          net::Request request = test_support::make_request(
              context.get_executor(), "POST", "/api/music/generate", std::move(headers), body);
          const net::Response response = co_await music_generate(*shared_, request);
          // The back-end's process belongs to this call's event loop.
          shared_->write()->loaded.clear();
          co_return std::pair<int, json>{response.status,
                                         json::parse(test_support::body_text(response))};
        });
  }

  const SharedState& shared() const { return *shared_; }

 private:
  test_support::FakeBackendMachine machine_;
  std::optional<SharedState> shared_;
};

json error(const std::string& text) {
  return {{"error", text}};
}

// A poll answer whose one task has `status` and, when given, the result text `result`.
json poll_answer(json status, std::optional<std::string> result = std::nullopt) {
  json task = {{"status", std::move(status)}};
  if (result) task["result"] = *result;
  return {{"body", {{"code", 200}, {"data", json::array({task})}}}};
}

TEST_F(MusicGenerateTest, RefusesAnInputThatIsNoObjectBeforeReadingOrLoadingAnything) {
  for (const char* body :
       {R"({"model":"ace"})", R"({"model":"ace","input":null})", R"({"model":"ace","input":[1]})",
        R"({"model":"ace","input":"x"})", R"({"model":"nope","input":3})"}) {
    EXPECT_EQ(generate(body), std::pair(400, error(kInputError))) << body;
  }
  EXPECT_EQ(generate(R"({"model":"nope","input":{}})"),
            std::pair(400, error("Recipe not found: nope")));
  EXPECT_EQ(
      generate(R"({"model":"chat","input":{}})"),
      std::pair(400, error("/api/music/generate requires a recipe with backend = 'acestep'")));
  EXPECT_TRUE(shared().read()->loaded.empty());
  EXPECT_TRUE(logged().empty());
}

TEST_F(MusicGenerateTest, AddsDownloadLinksToTheFinishedTasksFilesAndRecordsThem) {
  const json files = json::array({{{"file", "/tmp/m/a b\\c:.mp3"}, {"download_url", "old"}},
                                  {{"file", 5}},
                                  "text",
                                  {{"seed", 1}}});
  script({{"submit", {{"body", {{"data", {{"task_id", "t-7"}}}}}}},
          {"polls", json::array({poll_answer(0), poll_answer("1"), poll_answer(2),
                                 poll_answer(1, files.dump())})}});
  const auto [status, answer] = generate(
      R"({"model":"ace","input":{"prompt":"calm piano","duration":30},"poll_interval_ms":1,)"
      R"("wait_timeout_secs":18446744073709551615})");
  ASSERT_EQ(status, 200) << answer;
  json linked = files;
  linked[0]["download_url"] = "/api/music/audio?path=%2Ftmp%2Fm%2Fa%20b%5Cc%3A.mp3";
  EXPECT_EQ(answer, json({{"task_id", "t-7"}, {"status", "succeeded"}, {"result", linked}}));
  EXPECT_TRUE(shared().read()->returned_audio_files.contains("/tmp/m/a b\\c:.mp3"));

  const std::vector<LoggedRequest> requests = logged();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].path, "/release_task");
  EXPECT_EQ(requests[0].body, R"({"duration":30,"prompt":"calm piano"})");
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].path, "/query_result");
    EXPECT_EQ(requests[i].body, R"({"task_id_list":["t-7"]})");
    // An interval below the minimum polls 250 ms apart.
    EXPECT_GE(requests[i].ms - requests[i - 1].ms, i == 1 ? 0 : 249) << i;
  }
}

TEST_F(MusicGenerateTest, ReturnsResultsThatAreNoArrayOrAbsentWithoutLinks) {
  const json single = {{"file", "/tmp/one.mp3"}};
  script({{"polls", json::array({poll_answer(1, single.dump())})}});
  EXPECT_EQ(generate(R"({"model":"ace","input":{}})").second.at("result"), single);
  script({{"polls", json::array({poll_answer(1)})}});
  EXPECT_EQ(generate(R"({"model":"ace","input":{}})").second.at("result"), json::array());
  EXPECT_FALSE(shared().read()->returned_audio_files.contains("/tmp/one.mp3"));
}

TEST_F(MusicGenerateTest, TimesOutAfterTheSubmitWithoutPollingWhenTheWaitIsZero) {
  script(json::object());
  EXPECT_EQ(generate(R"({"model":"ace","input":{},"wait_timeout_secs":0})"),
            std::pair(504, error("Timed out waiting for ACE-Step task task-1 after 0s")));
  const std::vector<LoggedRequest> requests = logged();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/release_task");

  // A task that never finishes polls until its deadline.
  script({{"polls", json::array({poll_answer(2)})}});
  EXPECT_EQ(generate(R"({"model":"ace","input":{},"wait_timeout_secs":1,"poll_interval_ms":300})"),
            std::pair(504, error("Timed out waiting for ACE-Step task task-1 after 1s")));
  const std::vector<LoggedRequest> polled = logged();
  ASSERT_GE(polled.size(), 2u);
  EXPECT_EQ(polled.back().path, "/query_result");
}

TEST_F(MusicGenerateTest, AnswersEachBackendFailureWith502) {
  const json failed_body = {{"detail", "busy"}};
  const struct {
    json answers;
    std::string error;
  } cases[] = {
      {{{"submit", {{"status", 500}, {"body", failed_body}}}},
       R"(ACE-Step /release_task failed: {"detail":"busy"})"},
      {{{"submit", {{"body", {{"code", 400}, {"msg", "bad"}}}}}},
       R"(ACE-Step rejected generation request: {"code":400,"msg":"bad"})"},
      {{{"submit", {{"body", {{"code", 200}, {"data", {{"task_id", 7}}}}}}}},
       "ACE-Step /release_task response did not include data.task_id"},
      {{{"submit", {{"raw", "<html>"}}}},
       "error decoding response body: expected value at line 1 column 1"},
      {{{"polls", json::array({{{"status", 503}, {"body", failed_body}}})}},
       R"(ACE-Step /query_result failed: {"detail":"busy"})"},
      {{{"polls", json::array({{{"body", {{"code", 500}}}}})}},
       R"(ACE-Step polling returned an error: {"code":500})"},
      {{{"polls", json::array({{{"body", {{"data", json::array()}}}}})}},
       "ACE-Step /query_result returned no task data"},
      {{{"polls", json::array({{{"body", {{"data", {{"status", 1}}}}}}})}},
       "ACE-Step /query_result returned no task data"},
      {{{"polls", json::array({poll_answer(1, "[1,")})}},
       "[1]: EOF while parsing a value at line 1 column 3"},
  };
  for (const auto& c : cases) {
    script(c.answers);
    EXPECT_EQ(generate(R"({"model":"ace","input":{}})"), std::pair(502, error(c.error)))
        << c.answers;
  }
}

}  // namespace
}  // namespace tesmari::daemon::server
