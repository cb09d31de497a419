#include "cli/serve/crash_watcher.hpp"

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/model_record_fixtures.hpp"

namespace tesmari::cli::serve {
namespace {

using namespace std::chrono_literals;
using daemon::server::SharedState;

class CrashWatcherTest : public test_support::ChildReapingTest {
 protected:
  CrashWatcherTest()
      : shared(daemon::server::new_shared_state(
            config::DaemonConfig{}, daemon::log_buffer::LogBuffer::create(), std::nullopt)) {}
  void TearDown() override {
    shared.write()->loaded.clear();
    ChildReapingTest::TearDown();
  }

  daemon::server::LoadedModel model(const std::string& name) {
    return test_support::loaded_model(context.get_executor(), name, 11436, 0s, std::nullopt);
  }

  // Loads `name` with a back-end that has already ended.
  void load_exited(const std::string& name) {
    auto dead = model(name);
    dead.process.child.kill();
    for (int i = 0; i < 500 && !dead.process.has_exited(); ++i) std::this_thread::sleep_for(10ms);
    shared.write()->loaded.emplace("/recipes/" + name + ".toml", std::move(dead));
  }

  SharedState shared;
};

TEST_F(CrashWatcherTest, ClearsModelsWhoseBackEndEnded) {
  shared.write()->loaded.emplace("/recipes/alive.toml", model("alive"));
  load_exited("dead");
  test_support::LogCapture capture;

  clear_exited_models(shared);

  const auto state = shared.read();
  EXPECT_EQ(state->loaded.size(), 1u);
  EXPECT_TRUE(state->loaded.contains("/recipes/alive.toml"));
  EXPECT_TRUE(state->unloading.empty());
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Error);
  EXPECT_EQ(events[0].target, "tesmari::cli::serve");
  EXPECT_EQ(events[0].message,
            "Backend process exited unexpectedly (model: dead). Clearing state. Restart "
            "llama-server to resume.");
}

// Runs `action` when the watcher writes its ERROR line, between its scan and its removal.
class OnErrorLine : public log::Subscriber {
 public:
  explicit OnErrorLine(std::function<void()> action) : action_(std::move(action)) {}
  bool enabled(log::Level level, std::string_view) const noexcept override {
    return level == log::Level::Error;
  }
  void on_event(log::Level, std::string_view, std::string_view) noexcept override { action_(); }

 private:
  std::function<void()> action_;
  log::testing::ScopedSubscriber scope_{*this};
};

TEST_F(CrashWatcherTest, KeepsAModelLoadedAgainUnderTheKeyMeanwhile) {
  load_exited("dead");
  const OnErrorLine reload(
      [&] { shared.write()->loaded.insert_or_assign("/recipes/dead.toml", model("dead")); });

  clear_exited_models(shared);

  const auto state = shared.read();
  ASSERT_TRUE(state->loaded.contains("/recipes/dead.toml"));
  EXPECT_FALSE(state->loaded.at("/recipes/dead.toml").process.has_exited());
}

}  // namespace
}  // namespace tesmari::cli::serve
