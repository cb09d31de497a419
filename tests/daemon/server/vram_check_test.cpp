#include "daemon/server/vram_check.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/async_test.hpp"
#include "support/log_capture.hpp"
#include "support/model_record_fixtures.hpp"
#include "support/scripted_gpus.hpp"

namespace tesmari::daemon::server {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using engine::process::GpuInfo;
using test_support::gpu_with;
using test_support::run_async;

constexpr std::string_view kFingerprint = "f00d";
constexpr std::string_view kRefusal =
    "Model 'big' requires cached post-load VRAM of 20.00 GB (20480 MB), but only 8.00 GB (8192 "
    "MB) is available. Refusing to load. Stop running models (`tesmari stop`) or enable "
    "auto-evict (`auto_evict = true` in config).";

engine::recipe::Recipe big_recipe(std::int64_t tensor_parallel = 1) {
  auto recipe = test_support::named_recipe("big");
  if (tensor_parallel > 1) recipe.args.insert_or_assign("tensor-parallel-size", tensor_parallel);
  return recipe;
}

SharedState state_with_need(std::optional<std::uint64_t> need_mb, bool auto_evict) {
  config::DaemonConfig config;
  config.auto_evict = auto_evict;
  const SharedState shared =
      new_shared_state(config, log_buffer::LogBuffer::create(), std::nullopt);
  if (need_mb) shared.write()->vram_cache.record(std::string(kFingerprint), "big", *need_mb);
  return shared;
}

// Loads the models "/recipes/{name}.toml", the first one used longest ago.
void load_models(const SharedState& shared, const asio::any_io_executor& executor,
                 const std::vector<std::string>& names) {
  auto state = shared.write();
  auto last_used = std::chrono::steady_clock::now() - 1h;
  for (const std::string& name : names) {
    auto model = test_support::loaded_model(executor, name, 11436, 0s, std::nullopt);
    model.last_used = last_used;
    last_used += 1min;
    state->loaded.emplace("/recipes/" + name + ".toml", std::move(model));
  }
}

struct CheckRun {
  std::expected<void, std::string> result;
  std::vector<std::string> evicted;  // recipe names, in order
  std::vector<std::string> left;     // keys still loaded
};

// Runs the check for "big" on `shared` with the models `names` loaded. The GPUs come from
// `gpus_for`, given the number of models evicted so far.
CheckRun run_check(const SharedState& shared, const std::vector<std::string>& names,
                   std::function<std::vector<GpuInfo>(std::size_t evicted)> gpus_for,
                   std::int64_t tensor_parallel = 1) {
  test_support::LogCapture capture;
  test_support::ScriptedGpus gpus;
  gpus.gpus = [&] { return gpus_for(names.size() - shared.read()->loaded.size()); };
  CheckRun run;
  run.result = run_async(
      [&](asio::io_context& context) -> asio::awaitable<std::expected<void, std::string>> {
        load_models(shared, context.get_executor(), names);
        const auto recipe = big_recipe(tensor_parallel);
        auto result = co_await check_vram(shared, recipe, std::string(kFingerprint), gpus);
        for (const auto& [key, model] : shared.read()->loaded) run.left.push_back(key);
        shared.write()->loaded.clear();
        co_return result;
      });
  for (const std::string& message : capture.messages()) {
    const std::string prefix = "Auto-evicting resident model '";
    if (message.starts_with(prefix)) {
      run.evicted.push_back(
          message.substr(prefix.size(), message.find('\'', prefix.size()) - prefix.size()));
    }
  }
  return run;
}

TEST(VramCheck, PassesWithoutMeasurementOrGpuOrWhenTheNeedFits) {
  struct Case {
    std::string_view label;
    std::optional<std::uint64_t> need_mb;
    std::vector<GpuInfo> gpus;
    std::int64_t tensor_parallel = 1;
  };
  const Case cases[] = {
      {"never measured", std::nullopt, {gpu_with(0)}},
      {"no GPU listed", 20480, {}},
      {"need equals the free memory", 8192, {gpu_with(8192)}},
      {"the largest single GPU counts", 8192, {gpu_with(4096), gpu_with(8192)}},
      {"tensor parallel sums all GPUs", 15000, {gpu_with(10000), gpu_with(10000)}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const SharedState shared = state_with_need(c.need_mb, false);
    const CheckRun run = run_check(
        shared, {}, [&](std::size_t) { return c.gpus; }, c.tensor_parallel);
    EXPECT_TRUE(run.result.has_value()) << run.result.error();
  }
}

TEST(VramCheck, RefusesWithoutAutoEvictionAndStopsNothing) {
  const SharedState shared = state_with_need(20480, false);
  const CheckRun run =
      run_check(shared, {"a"}, [](std::size_t) { return std::vector{gpu_with(8192)}; });
  EXPECT_EQ(run.result, std::unexpected(std::string(kRefusal)));
  EXPECT_TRUE(run.evicted.empty());
  EXPECT_EQ(run.left, std::vector<std::string>{"/recipes/a.toml"});
}

TEST(VramCheck, EvictsIdleModelsLeastRecentlyUsedFirstUntilTheNeedFits) {
  const SharedState shared = state_with_need(20480, true);
  // "b" has a request in flight: the idle "a" and "c" go first, oldest first.
  shared.read()->occupancy->mark_running("req-1", "/recipes/b.toml");
  const CheckRun run = run_check(shared, {"a", "b", "c", "d"}, [](std::size_t evicted) {
    return std::vector{gpu_with(8192 + 6144 * evicted)};
  });
  EXPECT_TRUE(run.result.has_value());
  EXPECT_EQ(run.evicted, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(run.left, (std::vector<std::string>{"/recipes/b.toml", "/recipes/d.toml"}));
}

TEST(VramCheck, EvictsBusyModelsOnlyWhenNoIdleOneIsLeft) {
  const SharedState shared = state_with_need(20480, true);
  shared.read()->occupancy->mark_running("req-1", "/recipes/a.toml");
  shared.read()->occupancy->mark_running("req-2", "/recipes/b.toml");
  const CheckRun run = run_check(shared, {"a", "b"}, [](std::size_t evicted) {
    return std::vector{gpu_with(evicted == 0 ? 8192 : 20480)};
  });
  EXPECT_TRUE(run.result.has_value());
  EXPECT_EQ(run.evicted, std::vector<std::string>{"a"});
}

TEST(VramCheck, TensorParallelEvictionStopsByTheSumOfTheGpus) {
  const SharedState shared = state_with_need(15000, true);
  // 8000 MiB free on each of two GPUs at first; one eviction frees 500 MiB on each, which
  // makes the sum fit while no single GPU does.
  const CheckRun run = run_check(
      shared, {"a", "b"},
      [](std::size_t evicted) {
        const std::uint64_t free_mb = 7000 + 500 * evicted;
        return std::vector{gpu_with(free_mb), gpu_with(free_mb)};
      },
      2);
  EXPECT_TRUE(run.result.has_value());
  EXPECT_EQ(run.evicted, std::vector<std::string>{"a"});
}

TEST(VramCheck, RefusesWithTheLastFiguresWhenNothingIsLeftToEvict) {
  const SharedState shared = state_with_need(20480, true);
  const CheckRun run = run_check(shared, {"a", "b"}, [](std::size_t evicted) {
    return std::vector{gpu_with(8192 + 1024 * evicted)};
  });
  EXPECT_EQ(run.result, std::unexpected(std::string(
                            "Model 'big' requires cached post-load VRAM of 20.00 GB (20480 MB), "
                            "but only 10.00 GB (10240 MB) is available even after auto-evicting "
                            "resident models.")));
  EXPECT_EQ(run.evicted, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(run.left.empty());
}

TEST(AvailableVram, IsTheLargestGpuOrTheSumForTensorParallelism) {
  const std::vector gpus{gpu_with(3000), gpu_with(5000), gpu_with(1000)};
  EXPECT_EQ(available_vram_mb(gpus, 1), 5000u);
  EXPECT_EQ(available_vram_mb(gpus, 2), 9000u);
  EXPECT_EQ(available_vram_mb({}, 4), 0u);
  EXPECT_EQ(available_vram_mb({gpu_with(UINT64_MAX), gpu_with(1)}, 2), UINT64_MAX);
}

}  // namespace
}  // namespace tesmari::daemon::server
