#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/daemon_answers.hpp"
#include "cli/doctor/check_gpu.hpp"
#include "cli/doctor/check_recipes.hpp"
#include "cli/doctor/daemon_probes.hpp"
#include "cli/doctor/doctor.hpp"
#include "net/http_client.hpp"
#include "platform/platform.hpp"
#include "support/async_test.hpp"
#include "support/make_recipe.hpp"
#include "support/recipe_tree.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace tesmari::cli::doctor {
namespace {

using engine::recipe::BackendKind;

TEST(DoctorReport, RowsAndSummaryPlainAndColoured) {
  const std::vector<CheckRow> rows = {
      {"Daemon", "not reachable at http://127.0.0.1:1", CheckLevel::Fail},
      {"GPU", "none", CheckLevel::Warn},
      {"Recipes", "none", CheckLevel::Warn},
      {"llama.cpp", "found", CheckLevel::Ok},
  };
  // With a failure among the rows the summary counts failures and warnings together: 1 + 2 gives 3
  // issues. Without a failure, as in the next check, it speaks of warnings instead.
  EXPECT_EQ(report_text(rows, Colour::Off),
            "  [FAIL] Daemon: not reachable at http://127.0.0.1:1\n"
            "  [!!] GPU: none\n"
            "  [!!] Recipes: none\n"
            "  [ok] llama.cpp: found\n"
            "\n"
            "3 issue(s) found. Use --fix to resolve.\n");
  EXPECT_EQ(report_text(std::span(rows).subspan(1), Colour::On),
            "  \x1b[33m[!!]\x1b[0m \x1b[1mGPU\x1b[0m: none\n"
            "  \x1b[33m[!!]\x1b[0m \x1b[1mRecipes\x1b[0m: none\n"
            "  \x1b[32m[ok]\x1b[0m \x1b[1mllama.cpp\x1b[0m: found\n"
            "\n"
            "\x1b[33m2 warning(s). Use --fix to resolve.\x1b[0m\n");
  EXPECT_EQ(report_text(std::span(rows).subspan(3), Colour::On),
            "  \x1b[32m[ok]\x1b[0m \x1b[1mllama.cpp\x1b[0m: found\n"
            "\n"
            "\x1b[32mEverything looks good.\x1b[0m\n");
  EXPECT_EQ(report_text(std::span(rows).first(1), Colour::On),
            "  \x1b[31m[FAIL]\x1b[0m \x1b[1mDaemon\x1b[0m: not reachable at http://127.0.0.1:1\n"
            "\n"
            "\x1b[31m1 issue(s) found. Use --fix to resolve.\x1b[0m\n");
}

TEST(DoctorContextLimits, ClampedModelsFromTheStatusBody) {
  struct Case {
    const char* body;
    const char* detail;
    CheckLevel level;
  };
  // A body that cannot be read yields the same Ok row as one without clamped models. The flag has
  // to be the boolean true, so the text "true" does not count. Token numbers have to be integers
  // that fit 64 signed bits: 4096.0, 1e3 and 9223372036854775808, one above the maximum, all show
  // as 0, while -5 is kept. A recipe that is not text becomes 'unknown'.
  const Case cases[] = {
      {"not json", "no context limits clamped by backend", CheckLevel::Ok},
      {R"({"models":{}})", "no context limits clamped by backend", CheckLevel::Ok},
      {R"({"models":[{"recipe":"a","context_clamped":false},{"context_clamped":"true"}]})",
       "no context limits clamped by backend", CheckLevel::Ok},
      {R"({"models":[{"recipe":"qwen","context":131072,"runtime_context":65536,"context_clamped":true}]})",
       "backend memory clamped context window: 'qwen' (recipe: 131072 tokens, runtime: 65536 "
       "tokens)",
       CheckLevel::Warn},
      {R"({"models":[{"recipe":"a","context":4096.0,"runtime_context":1e3,"context_clamped":true},)"
       R"({"recipe":7,"context":9223372036854775808,"runtime_context":-5,"context_clamped":true}]})",
       "backend memory clamped context window: 'a' (recipe: 0 tokens, runtime: 0 tokens), "
       "'unknown' (recipe: 0 tokens, runtime: -5 tokens)",
       CheckLevel::Warn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(context_limits_row(c.body), (CheckRow{"Context Limits", c.detail, c.level}));
  }
}

TEST(DoctorDaemonProbes, AnswersOfTheDaemon) {
  struct Case {
    std::string answer;
    CheckRow daemon;
    CheckRow context;
  };
  const CheckRow no_clamp{"Context Limits", "no context limits clamped by backend", CheckLevel::Ok};
  // The padding alone fills the client's cap, so together with the JSON before it the body is
  // certain to exceed it.
  const std::string padding(net::kDefaultMaxBodyBytes, ' ');
  // A 200 answer counts as running even if its body is not JSON; the model name is then missing. A
  // 503 counts as not reachable even though its body names a model. When the daemon row fails, the
  // context row stays Ok and says it was skipped, so one fault is not reported twice.
  const std::vector<Case> cases = {
      {test_support::http_answer("200 OK", R"({"model":"qwen","models":[]})"),
       {"Daemon", "running (model: qwen)", CheckLevel::Ok},
       no_clamp},
      {test_support::http_answer("200 OK", R"({"model":null})"),
       {"Daemon", "running (no model loaded)", CheckLevel::Ok},
       no_clamp},
      {test_support::http_answer("200 OK", "<html>", "text/html"),
       {"Daemon", "running (no model loaded)", CheckLevel::Ok},
       no_clamp},
      {test_support::http_answer("503 Service Unavailable", R"({"model":"qwen"})"),
       {"Daemon", "not reachable at {}", CheckLevel::Fail},
       {"Context Limits", "daemon not reachable (skipped)", CheckLevel::Ok}},
      // An answer cut at the client's cap came from a daemon that is there.
      {test_support::http_answer("200 OK", R"({"model":"qwen"})" + padding),
       {"Daemon", "the daemon's answer is too large: more than 16777216 bytes", CheckLevel::Fail},
       {"Context Limits", "the daemon's answer is too large: more than 16777216 bytes (skipped)",
        CheckLevel::Ok}},
  };
  // Each case is copied because its {} is replaced below with an address that holds the server's
  // port.
  for (Case c : cases) {
    SCOPED_TRACE(c.answer.substr(0, 120));
    test_support::ScriptedHttpServer server(test_support::answer_with(c.answer));
    test_support::RecipeTree tree;
    // The port is known once the server exists, and the probes take no address, so this has to
    // come between the two.
    test_support::use_daemon_port(tree, server.port());
    util::async::BlockingPool pool(1);
    const CheckRow daemon =
        test_support::run_async([&](boost::asio::io_context&) { return check_daemon(pool); });
    const CheckRow context = test_support::run_async(
        [&](boost::asio::io_context&) { return check_context_limits(pool); });
    if (const auto at = c.daemon.detail.find("{}"); at != std::string::npos) {
      c.daemon.detail.replace(at, 2, fmt::format("http://127.0.0.1:{}", server.port()));
    }
    EXPECT_EQ(daemon, c.daemon);
    EXPECT_EQ(context, c.context);
  }
}

TEST(DoctorGpu, NamesWithWholeGibibytes) {
  const test_support::TempDir dir;
  const auto fixture = dir.write("gpus.csv", "0, A, 24564, 1000, 0\n1, B, 8192, 8000, 0\n");
  const test_support::ScopedEnv path("PATH", test_support::fake_tools_dir().string() + ":" +
                                                 platform::get_env("PATH").value_or(""));
  const test_support::ScopedEnv gpus("FAKE_NVIDIA_SMI_GPUS", fixture.string());
  // The size comes from the third column, in MiB: 24564 / 1024 is 23.99 and shows as 24, and 8192
  // / 1024 is exactly 8.
  EXPECT_EQ(test_support::run_async([](boost::asio::io_context&) { return check_gpu(); }),
            (CheckRow{"GPU", "A (24 GB), B (8 GB)", CheckLevel::Ok}));

  // Exact halves go to the even neighbour.
  const std::vector<engine::process::GpuInfo> halves = {{.name = "C", .memory_total_mb = 1536},
                                                        {.name = "D", .memory_total_mb = 2560}};
  // 1536 / 1024 is 1.5 and 2560 / 1024 is 2.5, so both show 2; rounding halves up would give 3 for
  // D.
  EXPECT_EQ(gpu_row(halves), (CheckRow{"GPU", "C (2 GB), D (2 GB)", CheckLevel::Ok}));
  EXPECT_EQ(gpu_row({}),
            (CheckRow{"GPU", "no NVIDIA GPU detected (nvidia-smi not found or no GPUs)",
                      CheckLevel::Warn}));
}

TEST(DoctorRecipes, FifteenCountsAndTheTotal) {
  EXPECT_EQ(recipes_row({}), (CheckRow{"Recipes", "no recipes found", CheckLevel::Warn}));

  // The TrtLlm recipe is part of the total but has no count of its own, so the listed numbers add
  // up to 2, not 3. Kinds without recipes are still listed, with 0.
  const std::vector<engine::recipe::Recipe> three = {test_support::make_recipe(BackendKind::TrtLlm),
                                                     test_support::make_recipe(BackendKind::Vllm),
                                                     test_support::make_recipe(BackendKind::Vllm)};
  EXPECT_EQ(recipes_row(three).detail,
            "3 found (2 vllm, 0 vllm-docker, 0 llama.cpp, 0 openvino, 0 acestep, 0 unsloth-studio, "
            "0 sglang, 0 mlx-vlm, 0 velquarin, 0 ollama, 0 lms, 0 tavolune, 0 exllama, 0 kelvorn, "
            "0 dunel)");

  // Kind k appears k + 1 times, so every count shows which kind it belongs to.
  std::vector<engine::recipe::Recipe> every;
  // The cast needs the enumerators to run from 0 without gaps. Sixteen kinds give 1 + 2 + ... + 16
  // = 136 recipes. The fifteen listed counts add up to 130; the missing 6 belong to TrtLlm, which
  // is why the list jumps from 5 to 7. A new or moved kind changes these numbers.
  for (std::size_t kind = 0; kind < engine::recipe::kBackendKindCount; ++kind) {
    for (std::size_t i = 0; i <= kind; ++i) {
      every.push_back(test_support::make_recipe(static_cast<BackendKind>(kind)));
    }
  }
  EXPECT_EQ(recipes_row(every),
            (CheckRow{"Recipes",
                      "136 found (1 vllm, 2 vllm-docker, 3 llama.cpp, 4 openvino, 5 acestep, "
                      "7 unsloth-studio, 8 sglang, 9 mlx-vlm, 10 velquarin, 11 ollama, 12 lms, "
                      "13 tavolune, 14 exllama, 15 kelvorn, 16 dunel)",
                      CheckLevel::Ok}));
}

}  // namespace
}  // namespace tesmari::cli::doctor
