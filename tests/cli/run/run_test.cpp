#include "cli/run/run.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon_answers.hpp"
#include "cli/recording_console.hpp"
#include "support/async_test.hpp"
#include "support/recipe_tree.hpp"
#include "support/scripted_http_server.hpp"
#include "support/test_ports.hpp"

namespace tesmari::cli::run {
namespace {

using boost::asio::awaitable;
using test_support::http_answer;
using test_support::RecordingConsole;
using test_support::request_body;
using test_support::ScriptedConnection;
using test_support::ScriptedHttpServer;
using test_support::streamed_answer;
using ::testing::ElementsAre;

constexpr std::string_view kLoading = "Loading org/fake-model (recipe: fake)...\n";
constexpr std::string_view kLoaded = "Model loaded. Type your message (Ctrl+D to quit).\n\n";
const std::string kLoadedAnswer = http_answer("200 OK", R"({"status":"loaded"})");

// A daemon that answers POST "/api/load" with `load` and the n-th chat request with
// `chats[n]` (the last one again for later requests).
ScriptedHttpServer::Script daemon(std::string load, std::vector<std::string> chats) {
  auto turns = std::make_shared<std::atomic<std::size_t>>(0);
  return [load, chats, turns](ScriptedConnection& connection) -> awaitable<void> {
    if (connection.request().starts_with("POST /api/load ")) {
      co_await connection.send(load);
    } else if (connection.request().starts_with("POST /v1/chat/completions ")) {
      co_await connection.send(chats.at(std::min(turns->fetch_add(1), chats.size() - 1)));
    } else {
      co_await connection.send(http_answer("404 Not Found", ""));
    }
  };
}

class RunChatCommand : public ::testing::Test {
 protected:
  RunChatCommand() {
    tree_.user("fake.toml", "backend = \"llama-cpp\"\nmodel = \"org/fake-model\"\n");
  }

  // Runs the command against a daemon on `port`.
  int run_command(std::uint16_t port, std::string model, std::optional<std::string> prompt,
                  RecordingConsole& console) {
    test_support::use_daemon_port(tree_, port);
    return test_support::run_async([&](boost::asio::io_context&) {
      return run(std::move(model), std::move(prompt), console);
    });
  }

  // The bodies of the requests to `target` that `server` received.
  static std::vector<std::string> bodies_to(const ScriptedHttpServer& server,
                                            std::string_view target) {
    std::vector<std::string> bodies;
    for (const std::string& request : server.requests()) {
      if (test_support::request_target(request) == target) bodies.push_back(request_body(request));
    }
    return bodies;
  }

  std::string recipe_path() const { return (tree_.user_dir() / "fake.toml").string(); }

  test_support::RecipeTree tree_;
};

TEST_F(RunChatCommand, AnUnknownModelFailsBeforeAnyRequest) {
  ScriptedHttpServer server(daemon(kLoadedAnswer, {streamed_answer("x")}));
  RecordingConsole console;
  EXPECT_EQ(run_command(server.port(), "nothing-like-it", "hi", console), 1);
  EXPECT_EQ(console.err(), "Error: Recipe not found: nothing-like-it\n");
  EXPECT_EQ(console.out(), "");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(RunChatCommand, WithoutADaemonItSaysWhereItLooked) {
  RecordingConsole console;
  const std::uint16_t port = test_support::closed_port();
  EXPECT_EQ(run_command(port, "fake", "hi", console), 1);
  EXPECT_EQ(console.out(), kLoading);
  EXPECT_EQ(console.err(), fmt::format("Error: daemon not reachable at http://127.0.0.1:{}\n"
                                       "Run `tesmari doctor` to diagnose.\n",
                                       port));
}

TEST_F(RunChatCommand, ALoadFailureShowsTheErrorMemberOrTheWholeBody) {
  struct Case {
    std::string body;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {R"({"error":"Backend health check failed after 20s"})",
       "Backend health check failed after 20s"},
      {"not json", "not json"},
      {R"({"error":5})", R"({"error":5})"},
      {R"({"error":{"message":"deep"}})", R"({"error":{"message":"deep"}})"},
      {"", ""},
  };
  for (const Case& c : cases) {
    ScriptedHttpServer server(
        daemon(http_answer("503 Service Unavailable", c.body), {streamed_answer("x")}));
    RecordingConsole console;
    EXPECT_EQ(run_command(server.port(), "fake", "hi", console), 1);
    EXPECT_EQ(console.err(), "Failed to load model: " + c.reason +
                                 "\nRun `tesmari doctor --fix` to diagnose and resolve.\n");
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST_F(RunChatCommand, OneShotSendsTheTypedTextAndEndsWithALineFeed) {
  ScriptedHttpServer server(daemon(kLoadedAnswer, {streamed_answer("Hello")}));
  RecordingConsole console;
  // "FAKE" finds the recipe "fake" loosely; the daemon still gets the text as typed.
  EXPECT_EQ(run_command(server.port(), "FAKE", " hi ", console), 0);
  EXPECT_EQ(console.out(), std::string(kLoading) + "Hello\n");
  EXPECT_EQ(console.err(), "");
  const nlohmann::json load = {{"model", "FAKE"}, {"recipe_path", recipe_path()}};
  EXPECT_THAT(bodies_to(server, "/api/load"), ElementsAre(load.dump()));
  EXPECT_THAT(bodies_to(server, "/v1/chat/completions"),
              ElementsAre(R"({"messages":[{"content":" hi ","role":"user"}],)"
                          R"("model":"FAKE","stream":true})"));
}

TEST_F(RunChatCommand, AFailedOneShotTurnStillEndsWithZero) {
  // The stream stops in the middle of its chunked body.
  ScriptedHttpServer server([](ScriptedConnection& connection) -> awaitable<void> {
    if (connection.request().starts_with("POST /api/load ")) {
      co_await connection.send(http_answer("200 OK", "{}"));
      co_return;
    }
    co_await connection.send(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
    co_await connection.send_chunk(test_support::answer_event("partial"));
  });
  RecordingConsole console;
  EXPECT_EQ(run_command(server.port(), "fake", "hi", console), 0);
  EXPECT_EQ(console.out(), std::string(kLoading) + "partial\n");
  EXPECT_TRUE(console.err().starts_with("\nStream error: ")) << console.err();
}

TEST_F(RunChatCommand, TheChatKeepsTheConversationUntilAFarewell) {
  // The second turn fails, so its question stands without an answer.
  ScriptedHttpServer server(daemon(
      kLoadedAnswer, {streamed_answer("one"), http_answer("503 Service Unavailable", ""),
                      streamed_answer("three")}));
  RecordingConsole console({"   \n", "  hi  \n", "again\n", "/Bye\n", " /bye \n", "never\n"});
  EXPECT_EQ(run_command(server.port(), "fake", std::nullopt, console), 0);
  EXPECT_EQ(console.out(), std::string(kLoading) + std::string(kLoaded) +
                               ">>> >>> one\n\n>>> \n\n>>> three\n\n>>> ");
  EXPECT_EQ(console.err(), "\nError: \n");
  const std::string user_hi = R"({"content":"hi","role":"user"})";
  const std::string assistant_one = R"({"content":"one","role":"assistant"})";
  const std::string user_again = R"({"content":"again","role":"user"})";
  const std::string user_bye = R"({"content":"/Bye","role":"user"})";
  auto body = [](const std::string& messages) {
    return R"({"messages":[)" + messages + R"(],"model":"fake","stream":true})";
  };
  EXPECT_THAT(bodies_to(server, "/v1/chat/completions"),
              ElementsAre(body(user_hi), body(user_hi + "," + assistant_one + "," + user_again),
                          body(user_hi + "," + assistant_one + "," + user_again + "," + user_bye)));
}

TEST_F(RunChatCommand, TheChatEndsWithTheInput) {
  // End of input, or a line that is not UTF-8, at the first prompt.
  for (const std::vector<std::string>& input :
       {std::vector<std::string>{}, std::vector<std::string>{"\xFF\n", "hi\n"}}) {
    ScriptedHttpServer server(daemon(kLoadedAnswer, {streamed_answer("x")}));
    RecordingConsole console(input);
    EXPECT_EQ(run_command(server.port(), "fake", std::nullopt, console), 0);
    EXPECT_EQ(console.out(), std::string(kLoading) + std::string(kLoaded) + ">>> ");
    EXPECT_TRUE(bodies_to(server, "/v1/chat/completions").empty());
  }
}

TEST_F(RunChatCommand, AClosedOutputEndsTheChatQuietly) {
  ScriptedHttpServer server(daemon(kLoadedAnswer, {streamed_answer("one")}));
  RecordingConsole console({"hi\n", "more\n"});
  // "Loading", "Model loaded" and the first prompt get out; the answer does not.
  console.close_output_after(3);
  EXPECT_EQ(run_command(server.port(), "fake", std::nullopt, console), 0);
  EXPECT_EQ(console.out(), std::string(kLoading) + std::string(kLoaded) + ">>> ");
  EXPECT_EQ(console.err(), "");
  EXPECT_EQ(bodies_to(server, "/v1/chat/completions").size(), 1u);
}

}  // namespace
}  // namespace tesmari::cli::run
