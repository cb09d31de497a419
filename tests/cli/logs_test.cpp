/*
 * Checks how log entries become terminal lines and how the `logs` command pages through the
 * daemon's entries. `entry_text` is tested directly with parsed JSON, while the command runs
 * against a scripted server whose port is written to the configuration first. Following works by
 * cursor: each request carries the highest point reached so far as `since`, so the scripted pages
 * are keyed by the exact query expected. The command tests set NO_COLOR, which lets them compare
 * plain text.
 */
#include "cli/logs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/daemon_answers.hpp"
#include "cli/recording_console.hpp"
#include "net/http_client.hpp"
#include "support/async_test.hpp"
#include "support/recipe_tree.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_http_server.hpp"
#include "util/log.hpp"

namespace tesmari::cli::logs {
namespace {

// Clock times are printed in local time, so the expected lines hold only with the zone fixed to
// UTC. `tzset` makes the C library read TZ again after each change.
class UtcZone : public ::testing::Test {
 protected:
  UtcZone() { tzset(); }
  ~UtcZone() override {
    // Members outlive the destructor's body, so the override has to be ended by hand here.
    // Otherwise `tzset` would read UTC once more and leave it in force for later tests. This is
    // why the member is an optional.
    zone_.reset();
    tzset();
  }
  std::optional<test_support::ScopedEnv> zone_{std::in_place, "TZ", "UTC"};
};

TEST_F(UtcZone, EntryLines) {
  struct Case {
    const char* entry;
    Colour colour;
    const char* line;
  };
  // `ts` is in milliseconds and fractions of a second are dropped: 1999 gives 00:00:01 and
  // 86399999 the last second of the day. A negative or fractional `ts` shows as midnight, a
  // missing source as "?", and a missing message as empty text. Level names are matched by case,
  // so "WARN" gets no colour. Tabs and newlines pass through the escaping unchanged.
  const Case cases[] = {
      {R"({"ts":1999,"source":"daemon","level":"info","message":"up"})", Colour::Off,
       "00:00:01 [daemon] up\n"},
      {R"({"ts":86399999,"source":"backend","level":"stderr","message":"oops"})", Colour::On,
       "\x1b[2m23:59:59\x1b[0m [backend] \x1b[31moops\x1b[0m\n"},
      {R"({"ts":-5,"level":"warn"})", Colour::On, "\x1b[2m00:00:00\x1b[0m [?] \x1b[33m\x1b[0m\n"},
      {R"({"ts":1.5,"level":"WARN","message":"plain"})", Colour::On,
       "\x1b[2m00:00:00\x1b[0m [?] plain\n"},
      // A back-end line cannot drive the terminal: its controls are escaped.
      {R"({"source":"backend","level":"stdout","message":"a\u001b[2Jb\rc\u0085d\te\nf"})",
       Colour::Off, "00:00:00 [backend] a\\x1b[2Jb\\x0dc\\u{85}d\te\nf\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entry_text(nlohmann::json::parse(c.entry), c.colour), c.line) << c.entry;
  }
}

// An answer that is not JSON prints nothing and still ends with status 0.
TEST(Logs, AsksForTheNewestEntriesAndIgnoresAnswersThatAreNotJson) {
  test_support::RecipeTree tree;
  test_support::ScopedEnv no_color("NO_COLOR", "1");
  test_support::ScriptedHttpServer server(test_support::answer_with(
      test_support::http_answer("400 Bad Request", "bad query", "text/plain")));
  test_support::use_daemon_port(tree, server.port());
  test_support::RecordingConsole console;
  EXPECT_EQ(
      test_support::run_async([&](boost::asio::io_context&) { return logs(false, 7, console); }),
      0);
  EXPECT_EQ(console.out(), "");
  EXPECT_TRUE(server.requests().at(0).starts_with("GET /api/logs?since=0&limit=7 HTTP/1.1"));
}

TEST(Logs, FollowAsksForWhatCameAfterTheLastIdAndEndsWhenTheDaemonGoes) {
  test_support::RecipeTree tree;
  test_support::ScopedEnv no_color("NO_COLOR", "1");
  // The entry with the text id "x" is printed but cannot move the cursor, so the second request
  // asks from 4. The empty third page leaves the cursor at 5.
  auto pages = std::make_shared<test_support::Pages>();
  (*pages)["/api/logs?since=0&limit=200"] =
      R"({"entries":[{"id":4,"ts":0,"message":"a"},{"id":"x","ts":0,"message":"b"}]})";
  (*pages)["/api/logs?since=4&limit=200"] = R"({"entries":[{"id":5,"ts":0,"message":"c"}]})";
  (*pages)["/api/logs?since=5&limit=200"] = R"({"entries":[]})";
  auto server =
      std::make_unique<test_support::ScriptedHttpServer>(test_support::serve_pages(pages));
  // Kept in a variable because the server is already destroyed when the error message, which names
  // the port, is compared.
  const std::uint16_t port = server->port();
  test_support::use_daemon_port(tree, port);
  // The daemon goes away once the third poll has arrived.
  std::thread daemon_exit([&server] {
    while (server->requests().size() < 3)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server.reset();
  });
  test_support::RecordingConsole console;
  const int status =
      test_support::run_async([&](boost::asio::io_context&) { return logs(true, 200, console); });
  // The thread uses the local `server` by reference and must finish before this scope ends.
  daemon_exit.join();
  EXPECT_EQ(status, 1);
  const std::string out = console.out();
  EXPECT_NE(out.find("] a\n"), std::string::npos) << out;
  EXPECT_NE(out.find("] b\n"), std::string::npos) << out;
  EXPECT_NE(out.find("] c\n"), std::string::npos) << out;
  EXPECT_EQ(console.err(), fmt::format("Error: daemon not reachable at http://127.0.0.1:{}\n"
                                       "Run `tesmari doctor` to diagnose.\n",
                                       port));
}

// A ring of large entries answers with more than the other commands read (1,100 logged
// prompts of 20 KB once printed nothing, with status 0).
TEST(Logs, PrintsEveryEntryOfALargeAnswer) {
  test_support::RecipeTree tree;
  test_support::ScopedEnv no_color("NO_COLOR", "1");
  nlohmann::json entries = nlohmann::json::array();
  const std::string message(log::kMaxMessageBytes, 'x');
  for (int id = 1; id <= 1100; ++id) {
    entries.push_back({{"id", id}, {"ts", 0}, {"message", message + std::to_string(id)}});
  }
  const std::string body = nlohmann::json{{"entries", entries}}.dump();
  // Guards the test itself: a body within the default limit would pass without showing that `logs`
  // reads beyond it.
  ASSERT_GT(body.size(), net::kDefaultMaxBodyBytes);
  test_support::ScriptedHttpServer server(
      test_support::answer_with(test_support::http_answer("200 OK", body)));
  test_support::use_daemon_port(tree, server.port());
  test_support::RecordingConsole console;
  EXPECT_EQ(
      test_support::run_async([&](boost::asio::io_context&) { return logs(false, 2000, console); }),
      0);
  const std::string out = console.out();
  // The messages hold no newline, so the count of newlines is the count of printed entries.
  EXPECT_EQ(std::ranges::count(out, '\n'), 1100);
  EXPECT_TRUE(out.ends_with("x1100\n"));
  EXPECT_EQ(console.err(), "");
}

}  // namespace
}  // namespace tesmari::cli::logs
