#include "daemon/server/ensure_model_loaded.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/recipe/fingerprint.hpp"
#include "engine/recipe/load_recipe.hpp"
#include "support/async_test.hpp"
#include "support/fake_backend_machine.hpp"
#include "support/log_capture.hpp"
#include "support/patience.hpp"
#include "support/process_groups.hpp"
#include "support/scripted_gpus.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"
#include "support/test_ports.hpp"

namespace tesmari::daemon::server {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using LoadResult = ModelLoadResult;
using test_support::eventually;

// "key: ..." or "error: ...", so that a failed expectation shows the text.
std::string outcome(const LoadResult& result) {
  return result ? "key: " + result->key : "error: " + result.error();
}

// A llama.cpp recipe that runs the fake back-end, with its switches.
std::string fake_recipe(std::string_view switches) {
  return fmt::format("backend = \"llama-cpp\"\nmodel = \"/models/fake.gguf\"\n\n[env]\n{}",
                     switches);
}

class EnsureModelLoadedTest : public testing::Test {
 protected:
  EnsureModelLoadedTest() {
    config = machine.config();
    config.health_check_secs = 10;
    config.health_check_interval_ms = 50;
    config.backend_port_base = test_support::closed_port();
  }

  // Writes the recipe `name` into the user recipe directory; its model key.
  std::string recipe(std::string_view name, std::string_view toml) {
    return model_key(machine.recipe(name, toml).path);
  }

  SharedState new_state() {
    return new_shared_state(config, log_buffer::LogBuffer::create(),
                            machine.tree().root() / "config");
  }

  // Runs `body` on a fresh state, then drops the models it left loaded.
  template <typename Body>
  void run(const SharedState& shared, Body body) {
    test_support::run_async([&](asio::io_context&) -> asio::awaitable<void> {
      co_await body();
      shared.write()->loaded.clear();
    });
  }

  static asio::awaitable<LoadResult> load(const SharedState& shared, std::string model,
                                          RecipePathTrust trust = RecipePathTrust::AnyFile) {
    test_support::ScriptedGpus no_gpu;
    co_return co_await ensure_model_loaded(shared, std::move(model), std::nullopt, trust, no_gpu);
  }

  static std::optional<std::uint32_t> loaded_pid(const SharedState& shared,
                                                 const std::string& key) {
    const auto state = shared.read();
    const auto model = state->loaded.find(key);
    if (model == state->loaded.end()) return std::nullopt;
    return model->second.process.pid();
  }

  static std::size_t count(const test_support::LogCapture& capture, std::string_view prefix) {
    return std::ranges::count_if(capture.messages(), [&](const std::string& message) {
      return message.starts_with(prefix);
    });
  }

  test_support::FakeBackendMachine machine;
  config::DaemonConfig config;
};

TEST_F(EnsureModelLoadedTest, StartsOneBackEndForConcurrentRequestsAndReusesIt) {
  const std::string key = recipe(
      "fake",
      fake_recipe("FAKE_BACKEND_CONTEXT = \"4096\"\nFAKE_BACKEND_SLOW_START_MS = \"300\"\n") +
          "\n[args]\nctx-size = 8192\n");
  const SharedState shared = new_state();
  test_support::LogCapture capture;
  std::optional<std::uint32_t> pid;
  run(shared, [&]() -> asio::awaitable<void> {
    const auto [first, second] = co_await (load(shared, "fake") && load(shared, "fake"));
    EXPECT_EQ(outcome(first), "key: " + key);
    EXPECT_EQ(outcome(second), "key: " + key);
    EXPECT_EQ(outcome(co_await load(shared, "fake")), "key: " + key);
    const auto state = shared.read();
    EXPECT_TRUE(state->loading.empty());
    EXPECT_EQ(state->loaded.size(), 1u);
    if (state->loaded.contains(key)) {
      const LoadedModel& model = state->loaded.at(key);
      EXPECT_EQ(model.runtime_context, 4096);
      EXPECT_EQ(model.process.port, config.backend_port_base);
      pid = model.process.pid();
    }
  });

  EXPECT_EQ(count(capture, "Loading model: fake"), 1u);
  EXPECT_EQ(count(capture, "Waiting for model to become healthy..."), 1u);
  EXPECT_EQ(count(capture,
                  "Model 'fake' context clamped by backend: configured 8192 in recipe, but backend "
                  "allocated 4096 (max input length)"),
            1u);
  ASSERT_TRUE(pid.has_value());
  EXPECT_TRUE(test_support::group_ends_within(static_cast<pid_t>(*pid), test_support::kPatience));
}

TEST_F(EnsureModelLoadedTest, ReusesTheBackEndOfAnEquivalentRecipe) {
  const std::string key = recipe("fake", fake_recipe(""));
  recipe("twin", "inherits = \"fake\"\n");
  const SharedState shared = new_state();
  test_support::LogCapture capture;
  run(shared, [&]() -> asio::awaitable<void> {
    EXPECT_EQ(outcome(co_await load(shared, "fake")), "key: " + key);
    EXPECT_EQ(outcome(co_await load(shared, "twin")), "key: " + key);
    EXPECT_EQ(shared.read()->loaded.size(), 1u);
  });
  EXPECT_EQ(count(capture,
                  "Requested recipe 'twin' is identical to already-loaded 'fake'; reusing backend"),
            1u);
}

TEST_F(EnsureModelLoadedTest, RefusesBeforeStartingAnything) {
  recipe("fake", fake_recipe(""));
  const test_support::TempDir elsewhere;
  const auto outside = elsewhere.write("stray.toml", fake_recipe(""));
  const auto missing_inside = machine.tree().user_dir() / "missing.toml";
  struct Case {
    std::string_view label;
    bool auto_load;
    std::string model;
    std::optional<std::string> recipe_path;
    RecipePathTrust trust;
    std::string error;
  };
  const Case cases[] = {
      {"down", false, "fake", std::nullopt, RecipePathTrust::AnyFile, std::string(kDaemonDown)},
      {"no such recipe", true, "nope", std::nullopt, RecipePathTrust::AnyFile,
       "Recipe not found: nope"},
      {"remote client, file elsewhere", true, "fake", outside.string(),
       RecipePathTrust::RecipeDirsOnly,
       fmt::format("Recipe path '{}' is outside the recipe directories; only a client on this "
                   "machine may load it",
                   outside.string())},
      {"remote client, file in a recipe directory", true, "fake", missing_inside.string(),
       RecipePathTrust::RecipeDirsOnly,
       fmt::format("Recipe parse error: {}: No such file or directory", missing_inside.string())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    config.auto_load = c.auto_load;
    const SharedState shared = new_state();
    test_support::LogCapture capture;
    run(shared, [&]() -> asio::awaitable<void> {
      test_support::ScriptedGpus no_gpu;
      EXPECT_EQ(
          outcome(co_await ensure_model_loaded(shared, c.model, c.recipe_path, c.trust, no_gpu)),
          "error: " + c.error);
    });
    EXPECT_EQ(count(capture, "Loading model"), 0u);
    EXPECT_TRUE(shared.read()->loaded.empty());
  }
}

TEST_F(EnsureModelLoadedTest, AFailedStartQuotesTheBackEndStderrAndLeavesNoTrace) {
  recipe("fake",
         fake_recipe(
             "FAKE_BACKEND_STDERR_TEXT = \"out of memory\"\nFAKE_BACKEND_EXIT_CODE = \"3\"\n"));
  const SharedState shared = new_state();
  run(shared, [&]() -> asio::awaitable<void> {
    EXPECT_EQ(outcome(co_await load(shared, "fake")),
              std::string("error: Model failed to start: Backend process failed to start: Backend "
                          "process exited before becoming healthy\n\nBackend stderr:\nout of "
                          "memory\n"));
    EXPECT_TRUE(shared.read()->loading.empty());
    EXPECT_TRUE(shared.read()->loaded.empty());
  });
}

// A runtime whose first start fails and whose later starts run the fake back-end.
class ComfyuiRetryTest : public EnsureModelLoadedTest {
 protected:
  ComfyuiRetryTest() {
    const auto script = machine.tree().write(
        "bin/flaky",
        fmt::format("#!/usr/bin/env bash\n"
                    "if [[ -e \"$FLAKY_MARKER\" ]]; then exec {} \"$@\"; fi\n"
                    "touch \"$FLAKY_MARKER\" 2>/dev/null\necho \"first start fails\" >&2\nexit 3\n",
                    test_support::fake_backend_program()));
    std::filesystem::permissions(script, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    machine.tree().write(
        "config/config.toml",
        fmt::format("[paths]\nllama-server = \"{}\"\n\n[runtimes.flaky]\npath = \"{}\"\n",
                    test_support::fake_backend_program(), script.string()));
    config = machine.config();
    config.health_check_secs = 10;
    config.health_check_interval_ms = 50;
    config.backend_port_base = test_support::closed_port();
    config.comfyui_url = comfyui.url("/");
  }

  std::string flaky_recipe(bool fails_again) {
    const auto marker = machine.tree().root() / (fails_again ? "no-such-dir/marker" : "marker");
    return recipe("flaky", fmt::format("backend = \"vllm\"\nmodel = \"org/flaky\"\nruntime = "
                                       "\"flaky\"\n\n[env]\nFLAKY_MARKER = \"{}\"\n",
                                       marker.string()));
  }

  test_support::ScriptedHttpServer comfyui{
      test_support::answer_with("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")};
};

TEST_F(ComfyuiRetryTest, EjectsComfyuiModelsAndStartsOnceMore) {
  const std::string key = flaky_recipe(false);
  const SharedState shared = new_state();
  test_support::LogCapture capture;
  run(shared, [&]() -> asio::awaitable<void> {
    EXPECT_EQ(outcome(co_await load(shared, "flaky")), "key: " + key);
    EXPECT_TRUE(loaded_pid(shared, key).has_value());
    EXPECT_TRUE(shared.read()->loading.empty());
  });
  EXPECT_EQ(comfyui.requests().size(), 1u);
  EXPECT_EQ(
      count(capture,
            "Model load failed (Backend process failed to start: Backend process exited before "
            "becoming healthy); ejecting ComfyUI models and retrying once."),
      1u);
  EXPECT_EQ(count(capture, "Waiting for model to become healthy..."), 1u);
}

TEST_F(ComfyuiRetryTest, ReportsARetryThatFailsToo) {
  flaky_recipe(true);
  const SharedState shared = new_state();
  run(shared, [&]() -> asio::awaitable<void> {
    EXPECT_EQ(
        outcome(co_await load(shared, "flaky")),
        std::string("error: Model failed to start even after ejecting ComfyUI models: Backend "
                    "process failed "
                    "to start: Backend process exited before becoming healthy\n\nBackend stderr:\n"
                    "first start fails\nfirst start fails\n"));
    EXPECT_TRUE(shared.read()->loading.empty());
  });
}

TEST_F(ComfyuiRetryTest, ACancelledLoadIsNotRetried) {
  recipe("slow", fake_recipe("FAKE_BACKEND_SLOW_START_MS = \"3000\"\n"));
  const SharedState shared = new_state();
  run(shared, [&]() -> asio::awaitable<void> {
    auto cancel = [&]() -> asio::awaitable<void> {
      co_await eventually([&] { return !shared.read()->loading.empty(); }, test_support::kPatience);
      stop_inflight_loads(*shared.write());
    };
    const auto result = co_await (load(shared, "slow") && cancel());
    EXPECT_EQ(outcome(result), "error: " + std::string(kLoadCancelled));
    EXPECT_TRUE(shared.read()->loaded.empty());
  });
  EXPECT_TRUE(comfyui.requests().empty());
}

TEST_F(EnsureModelLoadedTest, ALoadWhoseEntryWasTakenOutNeverEntersLoaded) {
  recipe("slow", fake_recipe("FAKE_BACKEND_SLOW_START_MS = \"500\"\n"));
  const SharedState shared = new_state();
  std::optional<std::uint32_t> pid;
  run(shared, [&]() -> asio::awaitable<void> {
    auto take_out = [&]() -> asio::awaitable<void> {
      co_await eventually([&] { return !shared.read()->loading.empty(); }, test_support::kPatience);
      auto state = shared.write();
      pid = state->loading.begin()->second.pid;
      state->loading.clear();
    };
    const auto result = co_await (load(shared, "slow") && take_out());
    EXPECT_EQ(outcome(result), "error: " + std::string(kLoadCancelled));
    EXPECT_TRUE(shared.read()->loaded.empty());
  });
  ASSERT_TRUE(pid.has_value());
  EXPECT_TRUE(test_support::group_ends_within(static_cast<pid_t>(*pid), test_support::kPatience));
}

TEST_F(EnsureModelLoadedTest, ALoadedModelIsAnsweredWhileAnotherLoads) {
  const std::string ready = recipe("ready", fake_recipe(""));
  recipe("slow", fake_recipe("FAKE_BACKEND_SLOW_START_MS = \"2000\"\n"));
  const SharedState shared = new_state();
  run(shared, [&]() -> asio::awaitable<void> {
    EXPECT_EQ(outcome(co_await load(shared, "ready")), "key: " + ready);
    auto meanwhile = [&]() -> asio::awaitable<bool> {
      co_await eventually([&] { return !shared.read()->loading.empty(); }, test_support::kPatience);
      EXPECT_EQ(outcome(co_await load(shared, "ready")), "key: " + ready);
      co_return !shared.read()->loading.empty();
    };
    const auto [slow, answered_during_load] = co_await (load(shared, "slow") && meanwhile());
    EXPECT_TRUE(slow.has_value());
    EXPECT_TRUE(answered_during_load);
  });
}

TEST_F(EnsureModelLoadedTest, RefusesARecipeThatDoesNotFitTheGpu) {
  recipe("big", fake_recipe(""));
  const auto fingerprint = engine::recipe::recipe_fingerprint(
      *engine::recipe::load_recipe(machine.tree().user_dir() / "big.toml"));
  const SharedState shared = new_state();
  shared.write()->vram_cache.record(fingerprint, "big", 20480);
  test_support::ScriptedGpus gpus;
  gpus.gpus = [] { return std::vector{test_support::gpu_with(8192)}; };
  test_support::LogCapture capture;
  run(shared, [&]() -> asio::awaitable<void> {
    const auto result =
        co_await ensure_model_loaded(shared, "big", std::nullopt, RecipePathTrust::AnyFile, gpus);
    EXPECT_EQ(
        outcome(result),
        std::string("error: Model 'big' requires cached post-load VRAM of 20.00 GB (20480 MB), but "
                    "only 8.00 GB (8192 MB) is available. Refusing to load. Stop running "
                    "models (`tesmari stop`) or enable auto-evict (`auto_evict = true` in "
                    "config)."));
  });
  EXPECT_EQ(count(capture, "Loading model"), 0u);
}

TEST_F(EnsureModelLoadedTest, CachesTheMeasuredVram) {
  recipe("fake", fake_recipe(""));
  const auto fingerprint = engine::recipe::recipe_fingerprint(
      *engine::recipe::load_recipe(machine.tree().user_dir() / "fake.toml"));
  const SharedState shared = new_state();
  test_support::ScriptedGpus gpus;
  gpus.gpus = [] { return std::vector{test_support::gpu_with(20000, 1000)}; };
  gpus.process_mb = [](std::uint32_t) { return std::optional<std::uint64_t>(3000); };
  run(shared, [&]() -> asio::awaitable<void> {
    EXPECT_TRUE(
        (co_await ensure_model_loaded(shared, "fake", std::nullopt, RecipePathTrust::AnyFile, gpus))
            .has_value());
  });
  const auto cached = VramCache::load(machine.tree().root() / "config");
  ASSERT_TRUE(cached.entries.contains(fingerprint));
  EXPECT_EQ(cached.entries.at(fingerprint).vram_mb, 3000u);
  EXPECT_EQ(cached.entries.at(fingerprint).recipe_name, "fake");
}

}  // namespace
}  // namespace tesmari::daemon::server
