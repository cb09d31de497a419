/*
 * Runs the `list` command against a recipe tree of its own and a scripted HTTP server standing in
 * for the daemon, then checks the exit status, both output streams and the requests that arrived.
 * The server must exist before the fixture, because the fixture writes the server's port into the
 * configuration that `list` reads. Recipes are written next, and the command runs last. Between
 * them the cases separate answers that mark rows, answers or failures that leave the table
 * unmarked with status 0, and an oversized answer, which gives status 1.
 */
#include "cli/list/list.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "cli/daemon_answers.hpp"
#include "cli/recording_console.hpp"
#include "support/async_test.hpp"
#include "support/recipe_tree.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_http_server.hpp"
#include "support/test_ports.hpp"

namespace tesmari::cli::list {
namespace {

using test_support::http_answer;
using test_support::RecordingConsole;
using test_support::ScriptedHttpServer;

// A recipe tree without GPUs (no "nvidia-smi" on the search path) whose configuration
// names the daemon at `port`.
class ListFixture {
 public:
  explicit ListFixture(std::uint16_t port)
      : no_gpus_("PATH", (tree_.root() / "empty-bin").string()) {
    test_support::use_daemon_port(tree_, port);
  }

  const test_support::RecipeTree& tree() const { return tree_; }

  int run(RecordingConsole& console) const {
    return test_support::run_async([&](boost::asio::io_context&) { return list(console); });
  }

 private:
  // Must stay declared before `no_gpus_`, whose initialiser asks the tree for its root. Members
  // are destroyed in reverse, so the PATH override also ends before the tree goes.
  test_support::RecipeTree tree_;
  test_support::ScopedEnv no_gpus_;
};

// `default.toml` repeats the backend and model of `beta.toml` on purpose: the table then shows the
// alias as a tag on beta instead of as a row of its own.
void write_recipes(const test_support::RecipeTree& tree) {
  tree.user("alpha.toml", "backend = \"vllm\"\nmodel = \"org/alpha\"\n");
  tree.user("beta.toml", "backend = \"vllm\"\nmodel = \"org/beta\"\n");
  tree.user("default.toml", "backend = \"vllm\"\nmodel = \"org/beta\"\n");
}

// Takes two visible columns, a dot and a space, just like the two blanks in front of a recipe that
// is not running, so names line up either way.
constexpr std::string_view kRunningMark = "\x1b[32m●\x1b[0m ";

// The server is there only to be left alone: without one listening, a needless status request
// would go unnoticed.
TEST(List, WithoutRecipesListsTheDirectoriesAndAsksNobody) {
  ScriptedHttpServer server(test_support::answer_with(http_answer("200 OK", "{}")));
  ListFixture fixture(server.port());
  RecordingConsole console;
  EXPECT_EQ(fixture.run(console), 0);
  EXPECT_EQ(console.out(), fmt::format("No recipes found.\nRecipe directories:\n  {}\n",
                                       fixture.tree().user_dir().string()));
  EXPECT_EQ(console.err(), "");
  EXPECT_TRUE(server.requests().empty());
}

// Covers both ways to match: alpha is found by its model name, while beta is found through the
// alias, since the daemon reports "default". The numbers 7 and 3 stand where names or objects
// belong and must be skipped without losing the valid entries around them.
TEST(List, MarksWhatTheDaemonRuns) {
  ScriptedHttpServer server(test_support::answer_with(http_answer(
      "200 OK", R"({"running":true,"recipe":7,"models":[{"recipe":"default"},{"model":"org/alpha"},3]})")));
  ListFixture fixture(server.port());
  write_recipes(fixture.tree());
  RecordingConsole console;
  EXPECT_EQ(fixture.run(console), 0);
  const std::string out = console.out();
  EXPECT_TRUE(out.contains(fmt::format("\n{}\x1b[1malpha\x1b[0m ", kRunningMark))) << out;
  EXPECT_TRUE(out.contains(
      fmt::format("\n{}\x1b[1mbeta\x1b[0m \x1b[1;32m[default]\x1b[0m ", kRunningMark)))
      << out;
  EXPECT_FALSE(out.contains("  default")) << out;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].starts_with("GET /api/status HTTP/1.1\r\n"));
}

TEST(List, IgnoresAnswersThatSayNothingRuns) {
  const std::string answers[] = {
      http_answer("200 OK", R"({"running":false,"models":[{"recipe":"alpha"}]})"),
      http_answer("200 OK", R"({"running":"yes","recipe":"alpha"})"),
      http_answer("500 Internal Server Error", "not json"),
  };
  for (const std::string& answer : answers) {
    // A server is scripted with one answer, so each round needs a new one, and with it a new
    // fixture for the new port.
    ScriptedHttpServer server(test_support::answer_with(answer));
    ListFixture fixture(server.port());
    write_recipes(fixture.tree());
    RecordingConsole console;
    EXPECT_EQ(fixture.run(console), 0);
    EXPECT_FALSE(console.out().contains("●")) << answer;
    EXPECT_TRUE(console.out().contains("\n  alpha ")) << answer;
    EXPECT_EQ(console.err(), "");
  }
}

// An answer cut at the client's cap is not "nothing runs": the table comes without marks
// and the command fails with the reason, as the daemon's other commands do.
TEST(List, AnAnswerTooLargeToReadIsAnError) {
  // Trailing blanks are valid JSON, so the size alone can make this answer fail. The padding
  // equals the bound by itself, and the object in front takes the body past it.
  const std::string padding(kStatusAnswerBound, ' ');
  ScriptedHttpServer server(test_support::answer_with(
      http_answer("200 OK", R"({"running":true,"recipe":"alpha"})" + padding)));
  ListFixture fixture(server.port());
  write_recipes(fixture.tree());
  RecordingConsole console;
  EXPECT_EQ(fixture.run(console), 1);
  EXPECT_TRUE(console.out().contains("\n  alpha ")) << console.out();
  EXPECT_EQ(console.err(), "Error: the daemon's answer is too large: more than 1048576 bytes\n");
}

// Giving up on the status request counts as "no marks", not as an error: the table still comes,
// with status 0 and nothing on the error stream.
TEST(List, ADaemonThatHangsOnlyCostsTheStatusLimit) {
  ScriptedHttpServer server([](test_support::ScriptedConnection& connection) {
    return connection.pause(std::chrono::seconds(20));
  });
  ListFixture fixture(server.port());
  write_recipes(fixture.tree());
  RecordingConsole console;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fixture.run(console), 0);
  // Generous: the limit is 350 ms, the daemon would keep the request for 20 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(console.out().contains("\n  alpha ")) << console.out();
  EXPECT_EQ(console.err(), "");
}

TEST(List, WithoutADaemonPrintsTheTable) {
  ListFixture fixture(test_support::closed_port());
  write_recipes(fixture.tree());
  RecordingConsole console;
  EXPECT_EQ(fixture.run(console), 0);
  EXPECT_TRUE(console.out().starts_with("\x1b[1m  NAME ")) << console.out();
  EXPECT_EQ(console.err(), "");
}

}  // namespace
}  // namespace tesmari::cli::list
