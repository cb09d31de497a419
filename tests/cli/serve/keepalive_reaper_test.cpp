#include "cli/serve/keepalive_reaper.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/async_test.hpp"
#include "support/log_capture.hpp"
#include "support/model_record_fixtures.hpp"
#include "support/patience.hpp"
#include "support/process_groups.hpp"

namespace tesmari::cli::serve {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using daemon::server::SharedState;

SharedState state_with_keepalive(std::uint64_t keepalive_secs) {
  config::DaemonConfig config;
  config.keepalive_secs = keepalive_secs;
  return daemon::server::new_shared_state(config, daemon::log_buffer::LogBuffer::create(),
                                          std::nullopt);
}

// Loads "/recipes/{name}.toml" last used `idle` ago; returns its process group.
pid_t load_idle(const SharedState& shared, const asio::any_io_executor& executor,
                const std::string& name, std::chrono::seconds idle) {
  auto model = test_support::loaded_model(executor, name, 11436, 0s, std::nullopt);
  model.last_used = std::chrono::steady_clock::now() - idle;
  const auto group = static_cast<pid_t>(*model.process.pid());
  shared.write()->loaded.emplace("/recipes/" + name + ".toml", std::move(model));
  return group;
}

using KeepaliveReaperTest = test_support::ChildReapingTest;

TEST_F(KeepaliveReaperTest, TakesOutIdleModelsWithoutRequestsInFlight) {
  const SharedState shared = state_with_keepalive(60);
  const auto occupancy = shared.read()->occupancy;
  occupancy->mark_running("req-1", "/recipes/busy.toml");
  load_idle(shared, context.get_executor(), "idle", 61s);
  load_idle(shared, context.get_executor(), "busy", 2h);
  load_idle(shared, context.get_executor(), "recent", 10s);
  const auto semaphore = occupancy->enqueue("/recipes/idle.toml", std::nullopt, 1).semaphore;
  test_support::LogCapture capture;

  daemon::server::UnloadList taken = take_idle_models(*shared.write());

  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].key, "/recipes/idle.toml");
  {
    const auto state = shared.read();
    EXPECT_EQ(state->unloading.at("/recipes/idle.toml").status.text(), "stopping (sigint)");
    EXPECT_FALSE(state->loaded.contains("/recipes/idle.toml"));
    EXPECT_EQ(state->loaded.size(), 2u);
  }
  // The reaper leaves the model's semaphore alone.
  EXPECT_EQ(occupancy->enqueue("/recipes/idle.toml", std::nullopt, 1).semaphore, semaphore);
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "Model idle idle for 61s (limit 60s), unloading");
  EXPECT_EQ(events[0].target, "tesmari::cli::serve");
  EXPECT_EQ(events[0].level, log::Level::Info);
  shared.write()->loaded.clear();
}

TEST(KeepaliveReaper, StopsTheIdleModelsItTakesOut) {
  const SharedState shared = state_with_keepalive(1);
  pid_t group = 0;
  test_support::run_async([&](asio::io_context& context) -> asio::awaitable<void> {
    group = load_idle(shared, context.get_executor(), "idle", 5s);
    co_await reap_idle_models(shared);
    EXPECT_TRUE(shared.read()->loaded.empty());
    EXPECT_TRUE(shared.read()->unloading.empty());
  });
  EXPECT_TRUE(test_support::group_ends_within(group, test_support::kPatience));
}

TEST(KeepaliveReaper, UnloadsNothingWhenKeepaliveIsOff) {
  const SharedState shared = state_with_keepalive(0);
  test_support::run_async([&](asio::io_context& context) -> asio::awaitable<void> {
    load_idle(shared, context.get_executor(), "idle", 24h);
    co_await reap_idle_models(shared);
    EXPECT_EQ(shared.read()->loaded.size(), 1u);
    EXPECT_TRUE(shared.read()->unloading.empty());
    shared.write()->loaded.clear();
  });
}

}  // namespace
}  // namespace tesmari::cli::serve
