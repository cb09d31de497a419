#include "cli/run/chat_turn.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cli/daemon_answers.hpp"
#include "cli/recording_console.hpp"
#include "support/async_test.hpp"
#include "support/scripted_http_server.hpp"
#include "support/test_ports.hpp"

namespace tesmari::cli::run {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using test_support::answer_event;
using test_support::RecordingConsole;
using test_support::ScriptedConnection;
using test_support::ScriptedHttpServer;

constexpr std::string_view kEventStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";

// One turn against `url` naming the model "fake"; returns the reply.
std::string take_turn(const std::string& url, const std::vector<ChatMessage>& messages,
                      RecordingConsole& console) {
  return test_support::run_async([&](boost::asio::io_context&) -> awaitable<std::string> {
    util::async::BlockingPool pool(1);
    const DaemonClient client(pool, "http://127.0.0.1");
    co_return co_await stream_chat(client, url, "fake", messages, console, Colour::On);
  });
}

TEST(ChatTurn, PostsTheCompactBodyAndReturnsTheAnswer) {
  ScriptedHttpServer server(test_support::answer_with(
      test_support::http_answer("200 OK", answer_event("Hi") + answer_event(" there"))));
  RecordingConsole console;
  const std::vector<ChatMessage> messages = {{"user", "hi \"you\""}, {"assistant", "yo"}};
  EXPECT_EQ(take_turn(server.url("/v1/chat/completions"), messages, console), "Hi there");
  EXPECT_EQ(console.out(), "Hi there");
  const std::string request = server.requests().at(0);
  EXPECT_TRUE(request.starts_with("POST /v1/chat/completions HTTP/1.1\r\n"));
  EXPECT_NE(request.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(test_support::request_body(request),
            R"({"messages":[{"content":"hi \"you\"","role":"user"},)"
            R"({"content":"yo","role":"assistant"}],"model":"fake","stream":true})");
}

TEST(ChatTurn, ACharacterSplitAcrossTwoWritesShowsWhole) {
  RecordingConsole console;
  ScriptedHttpServer server([&console](ScriptedConnection& connection) -> awaitable<void> {
    co_await connection.send(kEventStreamHead);
    // "é" is C3 A9: the first write ends between its two bytes.
    co_await connection.send_chunk(answer_event("A") +
                                   "data: {\"choices\":[{\"delta\":{\"content\":\"caf\xC3");
    // The second write goes out only once the client has shown what came before it.
    co_await test_support::eventually([&console] { return console.out() == "A"; }, 10s);
    co_await connection.send_chunk("\xA9\"}}]}\n\n");
    co_await connection.send("0\r\n\r\n");
  });
  const std::vector<ChatMessage> messages = {{"user", "hi"}};
  EXPECT_EQ(take_turn(server.url("/v1/chat/completions"), messages, console), "Acaf\xC3\xA9");
  EXPECT_EQ(console.out(), "Acaf\xC3\xA9");
}

TEST(ChatTurn, AResetMidStreamKeepsWhatArrived) {
  RecordingConsole console;
  ScriptedHttpServer server([&console](ScriptedConnection& connection) -> awaitable<void> {
    co_await connection.send(kEventStreamHead);
    co_await connection.send_chunk(answer_event("one ") + answer_event("two") + "data: {\"cho");
    co_await test_support::eventually([&console] { return console.out() == "one two"; }, 10s);
    connection.reset();
  });
  const std::vector<ChatMessage> messages = {{"user", "hi"}};
  EXPECT_EQ(take_turn(server.url("/v1/chat/completions"), messages, console), "one two");
  EXPECT_TRUE(console.err().starts_with("\nStream error: ")) << console.err();
  EXPECT_TRUE(console.err().ends_with("\n"));
  EXPECT_GT(console.err().size(), std::string_view("\nStream error: \n").size());
  EXPECT_EQ(console.out(), "one two");
}

TEST(ChatTurn, AnErrorAnswerShowsItsBodyAsReceived) {
  struct Case {
    std::string answer;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {test_support::http_answer("404 Not Found", ""), "\nError: \n"},
      {test_support::http_answer("503 Service Unavailable", R"({"error":"down"})"),
       "\nError: {\"error\":\"down\"}\n"},
      // Event lines in an error answer are not read as events.
      {test_support::http_answer("500 Internal Server Error", answer_event("x")),
       "\nError: " + answer_event("x") + "\n"},
  };
  for (const Case& c : cases) {
    ScriptedHttpServer server(test_support::answer_with(c.answer));
    RecordingConsole console;
    const std::vector<ChatMessage> messages = {{"user", "hi"}};
    EXPECT_EQ(take_turn(server.url("/v1/chat/completions"), messages, console), "");
    EXPECT_EQ(console.err(), c.shown);
    EXPECT_EQ(console.out(), "");
  }
}

TEST(ChatTurn, NoAnswerShowsTheClientsError) {
  RecordingConsole console;
  const std::vector<ChatMessage> messages = {{"user", "hi"}};
  const std::string url =
      fmt::format("http://127.0.0.1:{}/v1/chat/completions", test_support::closed_port());
  EXPECT_EQ(take_turn(url, messages, console), "");
  EXPECT_TRUE(console.err().starts_with("\nError: ")) << console.err();
  EXPECT_GT(console.err().size(), std::string_view("\nError: \n").size());
}

}  // namespace
}  // namespace tesmari::cli::run
