#include "cli/power.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/daemon_answers.hpp"
#include "cli/recording_console.hpp"
#include "support/async_test.hpp"
#include "support/recipe_tree.hpp"
#include "support/scripted_http_server.hpp"
#include "support/test_ports.hpp"

namespace tesmari::cli::power {
namespace {

using test_support::http_answer;
using test_support::RecordingConsole;
using test_support::ScriptedHttpServer;

constexpr std::string_view kUp = "Auto-load enabled. Models will load on request.\n";
constexpr std::string_view kDown =
    "Auto-load disabled. All models stopped.\nRequests will error until you run `tesmari up`.\n";

int switch_auto_load(const test_support::RecipeTree& tree, std::uint16_t port, bool enabled,
                     RecordingConsole& console) {
  test_support::use_daemon_port(tree, port);
  return test_support::run_async(
      [&](boost::asio::io_context&) { return set_auto_load(enabled, console); });
}

struct SwitchCase {
  const char* name;
  bool enabled;
  std::string answer;
  int status;
  std::string out;
  std::string err;
};

class SetAutoLoad : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SetAutoLoad, PrintsTheOutcome) {
  const SwitchCase& c = GetParam();
  test_support::RecipeTree tree;
  ScriptedHttpServer server(test_support::answer_with(c.answer));
  RecordingConsole console;
  EXPECT_EQ(switch_auto_load(tree, server.port(), c.enabled, console), c.status);
  EXPECT_EQ(console.out(), c.out);
  EXPECT_EQ(console.err(), c.err);
  const std::string request = server.requests().at(0);
  EXPECT_TRUE(request.starts_with("POST /api/auto-load HTTP/1.1\r\n"));
  EXPECT_EQ(test_support::request_body(request),
            c.enabled ? R"({"enabled":true})" : R"({"enabled":false})");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SetAutoLoad,
    ::testing::Values(
        SwitchCase{"DownWithNoModels", false, http_answer("200 OK", R"({"models":[]})"), 0,
                   std::string(kDown), ""},
        SwitchCase{"UpListsEveryEntryInOrder", true,
                   http_answer("200 OK", R"({"running":true,"models":[{"recipe":"b"},)"
                                         R"({"recipe":"a","status":"stopping"}]})"),
                   0, std::string(kUp) + "Loaded models: b, a\n", ""},
        SwitchCase{"EntriesWithoutARecipeNameAddNothing", false,
                   http_answer("200 OK", R"({"models":[{"recipe":7},{},"x"]})"), 0,
                   std::string(kDown) + "Loaded models: \n", ""},
        SwitchCase{"ASuccessThatIsNotJson", true, http_answer("200 OK", "fine"), 0,
                   std::string(kUp), ""},
        SwitchCase{"ModelsThatIsNoArray", true, http_answer("200 OK", R"({"models":{"a":1}})"), 0,
                   std::string(kUp), ""},
        SwitchCase{"AnErrorAnswer", false,
                   http_answer("500 Internal Server Error", R"({"error":"disk full"})"), 1, "",
                   "Error: daemon returned 500 Internal Server Error: {\"error\":\"disk full\"}\n"},
        SwitchCase{"AStatusWithoutAPhrase", true, http_answer("599 Whatever", "odd"), 1, "",
                   "Error: daemon returned 599 <unknown status code>: odd\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetAutoLoad, WithoutADaemonNothingChanges) {
  test_support::RecipeTree tree;
  RecordingConsole console;
  const std::uint16_t port = test_support::closed_port();
  EXPECT_EQ(switch_auto_load(tree, port, false, console), 1);
  EXPECT_EQ(console.out(), "");
  EXPECT_EQ(console.err(), fmt::format("Error: daemon not reachable at http://127.0.0.1:{}\n"
                                       "Run `tesmari doctor` to diagnose.\n",
                                       port));
  EXPECT_EQ(test_support::read_file(tree.root() / "config" / "config.toml"),
            fmt::format("[daemon]\nport = {}\n", port));
}

}  // namespace
}  // namespace tesmari::cli::power
