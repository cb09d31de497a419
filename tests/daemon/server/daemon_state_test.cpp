#include "daemon/server/daemon_state.hpp"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/server/shared_state.hpp"
#include "support/log_capture.hpp"
#include "support/model_record_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tesmari::daemon::server {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using test_support::loading_model;
using test_support::unloading_model;

// The signal that ended `child`, once it has ended (within five seconds).
std::optional<std::uint32_t> ending_signal(const platform::ChildProcess& child) {
  for (int i = 0; i < 500; ++i) {
    if (const auto status = child.try_wait(); status && *status) {
      if ((*status)->kind != platform::ExitStatus::Kind::Signaled) return std::nullopt;
      return (*status)->value;
    }
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

bool still_runs(const platform::ChildProcess& child) {
  const auto status = child.try_wait();
  return status.has_value() && !status->has_value();
}

using DaemonStateTest = test_support::ChildReapingTest;

TEST(NewSharedState, StartsEmptyWithTheConfigurationAndTheCachedVram) {
  test_support::TempDir dir;
  dir.write("vram_cache.json",
            R"({"entries":{"ab":{"recipe_name":"a","vram_mb":512,"updated_at":1}}})");
  config::DaemonConfig config;
  config.daemon_port = 12000;
  auto buffer = log_buffer::LogBuffer::create();

  const SharedState shared = new_shared_state(config, buffer, dir.path());
  const SharedState copy = shared;
  {
    const auto state = copy.read();
    EXPECT_EQ(state->config, config);
    EXPECT_TRUE(state->loaded.empty());
    EXPECT_TRUE(state->loading.empty());
    EXPECT_TRUE(state->unloading.empty());
    EXPECT_EQ(state->log_buffer, buffer);
    EXPECT_EQ(state->occupancy->in_flight_snapshot().total, 0u);
    EXPECT_EQ(state->occupancy->queue_snapshot().total, 0u);
    EXPECT_EQ(state->vram_cache.entries.at("ab").vram_mb, 512u);
  }
  shared.write()->config.auto_load = false;
  EXPECT_FALSE(copy.read()->config.auto_load);  // copies share one state

  const SharedState without_file = new_shared_state(config, buffer, dir / "missing");
  EXPECT_TRUE(without_file.read()->vram_cache.entries.empty());
}

TEST(NewSharedState, SwitchesReadWithoutTheLockFollowEachEndedWrite) {
  config::DaemonConfig config;
  config.auto_load = false;
  config.verbose = true;
  const SharedState shared =
      new_shared_state(config, log_buffer::LogBuffer::create(), std::nullopt);
  const SharedState copy = shared;
  EXPECT_FALSE(copy.switches().auto_load);
  EXPECT_TRUE(copy.switches().verbose);
  {
    const auto state = shared.write();
    state->config.auto_load = true;
    // No lock is taken (this thread holds the write lock) and the change is not out yet.
    EXPECT_FALSE(copy.switches().auto_load);
  }
  EXPECT_TRUE(copy.switches().auto_load);
  EXPECT_TRUE(copy.switches().verbose);

  // A configuration replaced as a whole, as a reload does.
  shared.write()->config = config::DaemonConfig{};  // auto-load on, verbose off
  EXPECT_TRUE(copy.switches().auto_load);
  EXPECT_FALSE(copy.switches().verbose);
  { const auto state = shared.read(); }
  EXPECT_FALSE(copy.switches().verbose);
}

TEST_F(DaemonStateTest, TouchModelRenewsOnlyALoadedModel) {
  DaemonState state;
  state.loaded.emplace("/recipes/a.toml", test_support::loaded_model(context.get_executor(), "a",
                                                                     11436, 0s, std::nullopt));
  const auto long_ago = steady_clock::now() - 1h;
  state.loaded.at("/recipes/a.toml").last_used = long_ago;
  state.loading.emplace("/recipes/b.toml", loading_model("b", std::nullopt, 0s));
  const auto loading_started = state.loading.at("/recipes/b.toml").started;

  touch_model(state, "/recipes/b.toml");
  touch_model(state, "/recipes/none.toml");
  EXPECT_EQ(state.loaded.at("/recipes/a.toml").last_used, long_ago);
  EXPECT_EQ(state.loading.at("/recipes/b.toml").started, loading_started);

  touch_model(state, "/recipes/a.toml");
  EXPECT_GT(state.loaded.at("/recipes/a.toml").last_used, steady_clock::now() - 1min);
}

TEST_F(DaemonStateTest, StopInflightLoadsAsksEachLoadWithAPidToEndAndEmptiesTheMap) {
  DaemonState state;
  {
    test_support::LogCapture capture;
    stop_inflight_loads(state);
    EXPECT_TRUE(capture.messages().empty());
  }
  platform::ChildProcess child = test_support::idle_child(context.get_executor());
  state.loading.emplace("/recipes/a.toml", loading_model("a", child.id(), 0s));
  state.loading.emplace("/recipes/b.toml", loading_model("b", std::nullopt, 0s));

  test_support::LogCapture capture;
  stop_inflight_loads(state);
  EXPECT_TRUE(state.loading.empty());
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"Stopping in-flight load: a (PID " +
                                                         std::to_string(child.id()) + ")"});
  EXPECT_EQ(ending_signal(child), 2u);  // asked to end (SIGINT), not killed
}

TEST_F(DaemonStateTest, KillStaleUnloadsRemovesStopsFromTenSecondsOnAndKillsTheirTrees) {
  platform::ChildProcess stale = test_support::idle_child(context.get_executor());
  platform::ChildProcess young = test_support::idle_child(context.get_executor());
  DaemonState state;
  state.unloading.emplace("/recipes/stale.toml", unloading_model("stale", stale.id(), 10s));
  state.unloading.emplace("/recipes/nopid.toml", unloading_model("nopid", std::nullopt, 30s));
  state.unloading.emplace("/recipes/young.toml", unloading_model("young", young.id(), 9500ms));

  kill_stale_unloads(state);
  ASSERT_EQ(state.unloading.size(), 1u);
  EXPECT_TRUE(state.unloading.contains("/recipes/young.toml"));
  EXPECT_EQ(ending_signal(stale), 9u);  // SIGKILL
  EXPECT_TRUE(still_runs(young));
}

TEST(RecentUnloading, ReportsStopsYoungerThanFifteenSeconds) {
  ModelMap<UnloadingModel> unloading;
  unloading.emplace("/recipes/a.toml", unloading_model("a", 10, 14500ms));
  unloading.emplace("/recipes/b.toml", unloading_model("b", 11, 15s));
  unloading.emplace("/recipes/c.toml", unloading_model("c", 12, 0s));
  std::vector<std::string> names;
  for (const UnloadingModel& stop : recent_unloading(unloading)) names.push_back(stop.recipe.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "c"}));
}

TEST(ModelKey, IsThePathTextWithInvalidBytesReplaced) {
  EXPECT_EQ(model_key("/home/ann/recipes/q.toml"), "/home/ann/recipes/q.toml");
  EXPECT_EQ(model_key(std::filesystem::path("/r/\xff.toml")), "/r/\xEF\xBF\xBD.toml");
}

}  // namespace
}  // namespace tesmari::daemon::server
