#include "cli/ps.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/daemon_answers.hpp"
#include "cli/recording_console.hpp"
#include "support/async_test.hpp"
#include "support/recipe_tree.hpp"
#include "support/scripted_http_server.hpp"
#include "support/test_ports.hpp"

namespace tesmari::cli::ps {
namespace {

using test_support::http_answer;
using test_support::RecordingConsole;
using test_support::ScriptedHttpServer;

constexpr std::string_view kHeader =
    "NAME                                       BACKEND          CTX PAR MTP            PID "
    "STATE                UPTIME\n";

int run_ps(std::uint16_t port, RecordingConsole& console) {
  test_support::RecipeTree tree;
  test_support::use_daemon_port(tree, port);
  return test_support::run_async([&](boost::asio::io_context&) { return ps(console); });
}

struct PsCase {
  const char* name;
  std::string answer;
  int status;
  std::string out;
};

class PsAnswers : public ::testing::TestWithParam<PsCase> {};

TEST_P(PsAnswers, PrintTheTable) {
  const PsCase& c = GetParam();
  ScriptedHttpServer server(test_support::answer_with(c.answer));
  RecordingConsole console;
  EXPECT_EQ(run_ps(server.port(), console), c.status);
  EXPECT_EQ(console.out(), c.out);
  EXPECT_EQ(console.err(), "");
  EXPECT_TRUE(server.requests().at(0).starts_with("GET /api/status HTTP/1.1\r\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PsAnswers,
    ::testing::Values(
        PsCase{"TwoModelsBusyStoppingClampedAndNonAscii",
               http_answer(
                   "200 OK",
                   R"({"running":true,"models":[)"
                   R"({"display_id":"qwen/Qwen3-8B","backend":"llama.cpp","context":131072,)"
                   R"("runtime_context":65536,"context_clamped":true,"parallel":4,"mtp":"draft",)"
                   R"("pid":4242,"uptime_secs":3600,"status":"running","busy":true},)"
                   R"({"model":"Ünïcödé-模型","backend":"vllm","pid":7,"uptime_secs":59,)"
                   R"j("status":"stopping (sigint)","busy":true}]})j"),
               0,
               std::string(kHeader) + "qwen/Qwen3-8B                              llama.cpp     "
                                      "  128K   4 draft         4242 busy                 1h 0m\n"
                                      "Ünïcödé-模型                                 vllm         "
                                      "      -   - -                7 stopping (sigint)    59s\n"},
        PsCase{
            "ALongNamePushesOnlyItsOwnLine",
            http_answer(
                "200 OK",
                R"({"models":[{"display_id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
                R"("backend":"b","context":1048576,"uptime_secs":60}]})"),
            0,
            std::string(kHeader) +
                "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa b         "
                "        1M   - -                0 running              1m 0s\n"},
        PsCase{"OlderSingleModelForm",
               http_answer("200 OK", R"({"running":true,"model":"m.gguf","backend":"llama.cpp",)"
                                     R"("pid":9,"uptime_secs":3599})"),
               0,
               std::string(kHeader) +
                   "m.gguf                                     llama.cpp      "
                   "    -   - -                9 running              59m 59s\n"},
        PsCase{"EmptyModelsEvenWhenRunning",
               http_answer("200 OK", R"({"running":true,"models":[]})"), 0,
               "No model currently running.\n"},
        PsCase{"NotRunningWithoutModels", http_answer("200 OK", R"({"running":false})"), 0,
               "No model currently running.\n"},
        PsCase{"AnErrorAnswerIsReadLikeAnyOther",
               http_answer("500 Internal Server Error", R"({"error":"boom"})"), 0,
               "No model currently running.\n"},
        PsCase{"NotJsonPrintsNothing", http_answer("200 OK", "<html>", "text/html"), 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Members of any kind take their fallbacks; the line never fails.
TEST(PsRow, DefensiveReading) {
  struct Case {
    const char* entry;
    const char* line;
  };
  const Case cases[] = {
      {R"({"context":4096.0,"pid":null,"uptime_secs":"x"})",
       "?                                          ?            "
       "      -   - -                0 running              0s\n"},
      {R"({"model":"m","context":1023,"parallel":-1,"status":"loading","busy":true})",
       "m                                          ?            "
       "   1023  -1 -                0 loading              0s\n"},
      {R"({"context":1048575,"uptime_secs":90061})",
       "?                                          ?              "
       "1023K   - -                0 running              25h 1m\n"},
      {R"({"context":-5,"parallel":18446744073709551615})",
       "?                                          ?            "
       "     -5   - -                0 running              0s\n"},
      {R"(1)",
       "?                                          ?            "
       "      -   - -                0 running              0s\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(row_text(nlohmann::json::parse(c.entry)), c.line) << c.entry;
  }
}

TEST(Ps, ModelsOfOtherKindsStillGetRows) {
  ScriptedHttpServer server(
      test_support::answer_with(http_answer("200 OK", R"({"models":[1,{"recipe":5}]})")));
  RecordingConsole console;
  EXPECT_EQ(run_ps(server.port(), console), 0);
  const std::string fallback_row =
      "?                                          ?            "
      "      -   - -                0 running              0s\n";
  EXPECT_EQ(console.out(), std::string(kHeader) + fallback_row + fallback_row);
}

TEST(Ps, WithoutADaemon) {
  RecordingConsole console;
  const std::uint16_t port = test_support::closed_port();
  EXPECT_EQ(run_ps(port, console), 1);
  EXPECT_EQ(console.err(), fmt::format("Error: daemon not reachable at http://127.0.0.1:{}\n"
                                       "Run `tesmari doctor` to diagnose.\n",
                                       port));
}

TEST(Ps, ADaemonThatNeverAnswersTimesOut) {
  ScriptedHttpServer server([](test_support::ScriptedConnection& connection) {
    return connection.pause(std::chrono::seconds(30));
  });
  RecordingConsole console;
  EXPECT_EQ(run_ps(server.port(), console), 1);
  EXPECT_EQ(console.out(), "");
  EXPECT_EQ(console.err(),
            fmt::format("Error: timed out waiting for daemon at http://127.0.0.1:{} (it may be "
                        "stuck loading a model).\n"
                        "Run `tesmari doctor` to diagnose, or restart the daemon.\n",
                        server.port()));
}

}  // namespace
}  // namespace tesmari::cli::ps
