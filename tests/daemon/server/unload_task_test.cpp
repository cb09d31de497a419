#include "daemon/server/unload_task.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/async_test.hpp"
#include "support/log_capture.hpp"
#include "support/model_record_fixtures.hpp"
#include "support/patience.hpp"
#include "support/process_groups.hpp"
#include "support/shared_state_fixture.hpp"

namespace tesmari::daemon::server {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(UnloadTask, TakesEveryModelOutAndStopsThemOneAfterTheOther) {
  const SharedState shared = test_support::empty_shared_state();
  const auto occupancy = shared.read()->occupancy;
  test_support::LogCapture capture;
  std::vector<pid_t> groups;
  std::vector<engine::process::StopStatus> statuses;

  test_support::run_async([&](asio::io_context& context) -> asio::awaitable<void> {
    const auto old_semaphore = occupancy->enqueue("/recipes/a.toml", std::nullopt, 1).semaphore;
    UnloadList list;
    {
      auto state = shared.write();
      for (const std::string name : {"a", "b"}) {
        auto model = test_support::loaded_model(context.get_executor(), name, 11436, 0s, 4096);
        groups.push_back(static_cast<pid_t>(*model.process.pid()));
        state->loaded.emplace("/recipes/" + name + ".toml", std::move(model));
      }
      list = take_all_for_unload(*state);
      EXPECT_TRUE(state->loaded.empty());
      EXPECT_EQ(state->unloading.size(), 2u);
      const UnloadingModel& b = state->unloading.at("/recipes/b.toml");
      EXPECT_EQ(b.recipe.name, "b");
      EXPECT_EQ(b.pid, static_cast<std::uint32_t>(groups[1]));
      EXPECT_EQ(b.port, 11436);
      EXPECT_EQ(b.status.text(), "stopping (sigint)");
    }
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list.front().key, "/recipes/a.toml");
    // The model's next request gets a new semaphore.
    EXPECT_NE(occupancy->enqueue("/recipes/a.toml", std::nullopt, 1).semaphore, old_semaphore);

    for (const UnloadEntry& entry : list) statuses.push_back(entry.status);
    co_await unload_task(shared, std::move(list));
    EXPECT_TRUE(shared.read()->unloading.empty());
  });

  for (const pid_t group : groups)
    EXPECT_TRUE(test_support::group_ends_within(group, test_support::kPatience));
  for (const auto& status : statuses) EXPECT_EQ(status.text(), "exited");
  // The second stop begins only after the first has ended.
  std::vector<std::string> sequence;
  for (const auto& event : capture.events()) {
    if (event.message.starts_with("Unloading model: ") ||
        event.message.starts_with("Process and process group")) {
      sequence.push_back(event.message);
    }
  }
  EXPECT_EQ(sequence,
            (std::vector<std::string>{
                "Unloading model: a",
                fmt::format("Process and process group {} exited cleanly with signal: 2 (SIGINT)",
                            groups[0]),
                "Unloading model: b",
                fmt::format("Process and process group {} exited cleanly with signal: 2 (SIGINT)",
                            groups[1])}));
}

}  // namespace
}  // namespace tesmari::daemon::server
