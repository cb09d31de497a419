#include "daemon/a2a/message_send.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/model_record_fixtures.hpp"
#include "support/net_testing.hpp"
#include "support/scripted_http_server.hpp"
#include "support/test_ports.hpp"

namespace tesmari::daemon::a2a {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string http_answer(std::string_view status_line, std::string_view body) {
  return fmt::format("HTTP/1.1 {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                     status_line, body.size(), body);
}

std::string completion(std::string_view content_json) {
  return fmt::format(R"({{"choices":[{{"message":{{"content":{}}}}}]}})", content_json);
}

// Message sending against a scripted stand-in for the daemon's own proxy.
class MessageSendTest : public test_support::ChildReapingTest {
 protected:
  RpcOutcome send(const json& params) {
    return test_support::run_on_this_thread(
        [&] { return message_send(shared, params, send_slots); });
  }
  // Sends one message ("Hello", model "m") to a proxy that answers `answer`.
  json task_for(std::string answer) {
    test_support::ScriptedHttpServer proxy(test_support::answer_with(std::move(answer)));
    shared.write()->config.daemon_port = proxy.port();
    const RpcOutcome outcome = send(message("m"));
    EXPECT_TRUE(outcome.has_value());
    return outcome ? (*outcome)["task"] : json();
  }
  static json message(std::optional<std::string> model, json parts = {{{"text", "Hello"}}}) {
    json message = {{"parts", std::move(parts)}};
    if (model) message["metadata"] = {{"model", *model}};
    return {{"message", std::move(message)}};
  }
  static std::string failure_text(const json& task) {
    return task["status"]["message"]["parts"][0]["text"];
  }
  // The JSON body of the request that `proxy` received last.
  static json sent_body(const test_support::ScriptedHttpServer& proxy) {
    const std::string request = proxy.requests().back();
    return json::parse(request.substr(request.find("\r\n\r\n") + 4));
  }

  const server::SharedState shared = server::new_shared_state(
      config::DaemonConfig{}, log_buffer::LogBuffer::create(), std::nullopt);
  util::async::AsyncSemaphore send_slots{kConcurrentSends};
};

TEST_F(MessageSendTest, TheChatRequestCarriesTheTextPartsAndTheModel) {
  test_support::ScriptedHttpServer proxy(
      test_support::answer_with(http_answer("200 OK", completion("\"Hi\""))));
  shared.write()->config.daemon_port = proxy.port();
  json params = message("fake", json::array({{{"text", "Hello"}},
                                             json::object(),
                                             {{"text", 5}},
                                             "loose",
                                             {{"kind", "text"}, {"text", " world "}}}));
  const RpcOutcome outcome = send(params);
  ASSERT_TRUE(outcome.has_value());
  const std::string request = proxy.requests().back();
  EXPECT_TRUE(request.starts_with("POST /v1/chat/completions HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("content-type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(
      request.substr(request.find("\r\n\r\n") + 4),
      R"({"max_tokens":2048,"messages":[{"content":"Hello\n world ","role":"user"}],"model":"fake","stream":false})");

  const json& task = (*outcome)["task"];
  EXPECT_EQ(task["status"]["state"], "TASK_STATE_COMPLETED");
  EXPECT_EQ(task["artifacts"][0]["parts"][0]["text"], "Hi");
  EXPECT_TRUE(task["contextId"].is_null());
  const auto state = shared.read();
  ASSERT_EQ(state->tasks.size(), 1u);
  EXPECT_EQ(state->tasks.front().id, task["id"]);
  EXPECT_EQ(state->tasks.front().output, "Hi");
  EXPECT_FALSE(state->tasks.front().context_id.has_value());
}

TEST_F(MessageSendTest, MaxTokensAndTheModelComeFromTheMetadata) {
  test_support::ScriptedHttpServer proxy(
      test_support::answer_with(http_answer("200 OK", completion("\"\""))));
  shared.write()->config.daemon_port = proxy.port();
  struct Case {
    json max_tokens;
    std::uint64_t sent;
  };
  for (const Case& c : {Case{512u, 512}, Case{"512", 2048}, Case{-1, 2048}, Case{1.5, 2048},
                        Case{4294967296ull, 4294967295ull}, Case{nullptr, 2048}}) {
    json params = message("m");
    params["message"]["metadata"]["max_tokens"] = c.max_tokens;
    ASSERT_TRUE(send(params).has_value());
    EXPECT_EQ(sent_body(proxy)["max_tokens"], c.sent) << c.max_tokens.dump();
  }
  // A model that is no string is ignored; the loaded model answers instead.
  shared.write()->loaded.emplace(
      "/recipes/loaded.toml",
      test_support::loaded_model(context.get_executor(), "loaded", 1, 0s, std::nullopt));
  json params = message(std::nullopt);
  params["message"]["metadata"] = {{"model", 7}};
  ASSERT_TRUE(send(params).has_value());
  EXPECT_EQ(sent_body(proxy)["model"], "loaded");
  shared.write()->loaded.clear();
}

TEST_F(MessageSendTest, RequestsThatSendNothing) {
  struct Case {
    json params;
    std::int64_t code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {json::object(), kInvalidParams, "missing params.message"},
      {json::array(), kInvalidParams, "missing params.message"},
      {{{"message", nullptr}}, kInvalidParams, "missing params.message.parts"},
      {{{"message", {{"parts", "Hello"}}}}, kInvalidParams, "message has no text parts"},
      {message("m", json::array({{{"text", " \n"}}, {{"text", "\xe3\x80\x80"}}})), kInvalidParams,
       "message has no text parts"},
      {message(std::nullopt), kNoModel,
       "no model loaded; pass params.message.metadata.model or pre-load a model"},
  };
  for (const Case& c : cases) {
    const RpcOutcome outcome = send(c.params);
    ASSERT_FALSE(outcome.has_value()) << c.params.dump();
    EXPECT_EQ(outcome.error().code, c.code) << c.params.dump();
    EXPECT_EQ(outcome.error().message, c.message) << c.params.dump();
  }
  EXPECT_TRUE(shared.read()->tasks.empty());
}

TEST_F(MessageSendTest, FailedAnswersAreStoredAsFailedTasks) {
  const std::string ascii(600, 'e');
  EXPECT_EQ(failure_text(task_for(http_answer("500 Internal Server Error", ascii))),
            "upstream error 500: " + ascii.substr(0, 500) + "\u2026");
  EXPECT_EQ(failure_text(task_for(http_answer("503 Service Unavailable", ascii.substr(0, 500)))),
            "upstream error 503: " + ascii.substr(0, 500));
  // Byte 500 falls inside a three-byte character: the cut goes before it.
  const std::string wide = std::string(498, 'a') + "\u20ac" + "tail";
  EXPECT_EQ(failure_text(task_for(http_answer("502 Bad Gateway", wide))),
            "upstream error 502: " + std::string(498, 'a') + "\u2026");
  for (const std::string& body : {std::string("not json"), completion("null"), std::string("{}")}) {
    const json task = task_for(http_answer("200 OK", body));
    EXPECT_EQ(task["status"]["state"], "TASK_STATE_FAILED") << body;
    EXPECT_EQ(failure_text(task), "invalid upstream response") << body;
    EXPECT_EQ(task["artifacts"], json::array());
  }

  shared.write()->config.daemon_port = test_support::closed_port();
  const RpcOutcome refused = send(message("m"));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ((*refused)["task"]["status"]["state"], "TASK_STATE_FAILED");
  EXPECT_FALSE(failure_text((*refused)["task"]).empty());

  const auto state = shared.read();
  EXPECT_EQ(state->tasks.size(), 7u);
  EXPECT_FALSE(state->tasks.front().output.has_value());
  EXPECT_EQ(state->tasks.front().state, A2aTaskState::Failed);
}

}  // namespace
}  // namespace tesmari::daemon::a2a
