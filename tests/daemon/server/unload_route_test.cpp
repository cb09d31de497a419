#include "daemon/server/unload_route.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/async_test.hpp"
#include "support/model_record_fixtures.hpp"
#include "support/net_testing.hpp"
#include "support/process_groups.hpp"
#include "support/recipe_tree.hpp"

namespace tesmari::daemon::server {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::string_view kNoModelJson = R"({"error":"No model running"})";

// The children that stand for stopping or loading back-ends live on the fixture's context,
// which outlives the route's.
class UnloadRouteTest : public test_support::ChildReapingTest {
 protected:
  // Runs `prepare` on the state (with the executor of the route's context), then the
  // route; the status and body of its answer.
  template <typename Prepare>
  std::pair<int, std::string> unload(Prepare prepare) {
    return test_support::run_async(
        [&](asio::io_context& route_context) -> asio::awaitable<std::pair<int, std::string>> {
          prepare(route_context.get_executor());
          const net::Response response = co_await unload_model(shared);
          co_return std::pair<int, std::string>{response.status, test_support::body_text(response)};
        });
  }

  // A stop that began `age` ago, of a live process whose group the test watches.
  pid_t add_stop(const std::string& name, std::chrono::seconds age) {
    children.push_back(test_support::idle_child(context.get_executor()));
    const std::uint32_t pid = children.back().id();
    shared.write()->unloading.emplace("/recipes/" + name + ".toml",
                                      test_support::unloading_model(name, pid, age));
    return static_cast<pid_t>(pid);
  }

  void TearDown() override {
    children.clear();  // killed here, reaped by the fixture's context
    ChildReapingTest::TearDown();
  }

  const test_support::RecipeTree tree;  // for the recipe directories of the status
  const SharedState shared =
      new_shared_state(config::DaemonConfig{}, log_buffer::LogBuffer::create(), std::nullopt);
  std::vector<platform::ChildProcess> children;
};

TEST_F(UnloadRouteTest, AnswersNoModelRunningWhenNothingRuns) {
  EXPECT_EQ(unload([](const auto&) {}),
            (std::pair<int, std::string>{200, std::string(kNoModelJson)}));
}

TEST_F(UnloadRouteTest, StopsOlderThanTenSecondsAreKilledAndCountAsNothing) {
  pid_t stale = 0;
  EXPECT_EQ(unload([&](const auto&) { stale = add_stop("old", 10s); }),
            (std::pair<int, std::string>{200, std::string(kNoModelJson)}));
  EXPECT_TRUE(shared.read()->unloading.empty());
  EXPECT_TRUE(test_support::group_ends_within(stale, test_support::kPatience));
}

TEST_F(UnloadRouteTest, YoungStopsAreLeftAloneAndReported) {
  pid_t young = 0;
  const auto [status, body] = unload([&](const auto&) { young = add_stop("young", 3s); });
  EXPECT_EQ(status, 200);
  const auto json = nlohmann::json::parse(body);
  EXPECT_EQ(json.at("models").at(0).at("status"), "stopping (sigint)");
  EXPECT_EQ(shared.read()->unloading.size(), 1u);
  EXPECT_FALSE(test_support::live_members(young).empty());
}

TEST_F(UnloadRouteTest, AsksLoadsUnderWayToEndAndAnswersAtOnce) {
  pid_t load = 0;
  const auto [status, body] = unload([&](const auto&) {
    children.push_back(test_support::idle_child(context.get_executor()));
    load = static_cast<pid_t>(children.back().id());
    shared.write()->loading.emplace("/recipes/l.toml",
                                    test_support::loading_model("l", children.back().id(), 1s));
  });
  EXPECT_EQ(status, 200);
  EXPECT_EQ(nlohmann::json::parse(body).at("running"), false);
  EXPECT_TRUE(shared.read()->loading.empty());
  EXPECT_TRUE(test_support::group_ends_within(load, test_support::kPatience));
}

TEST_F(UnloadRouteTest, AnswersAfterEveryLoadedBackEndHasStopped) {
  std::vector<pid_t> groups;
  const auto occupancy = shared.read()->occupancy;
  const auto semaphore = occupancy->enqueue("/recipes/a.toml", std::nullopt, 1).semaphore;
  const auto [status, body] = unload([&](const auto& executor) {
    auto state = shared.write();
    for (const std::string name : {"a", "b"}) {
      auto model = test_support::loaded_model(executor, name, 11436, 0s, std::nullopt);
      groups.push_back(static_cast<pid_t>(*model.process.pid()));
      state->loaded.emplace("/recipes/" + name + ".toml", std::move(model));
    }
  });
  EXPECT_EQ(status, 200);
  EXPECT_EQ(nlohmann::json::parse(body).at("running"), false);
  for (const pid_t group : groups) EXPECT_TRUE(test_support::live_members(group).empty());
  EXPECT_TRUE(shared.read()->loaded.empty());
  EXPECT_TRUE(shared.read()->unloading.empty());
  EXPECT_NE(occupancy->enqueue("/recipes/a.toml", std::nullopt, 1).semaphore, semaphore);
}

}  // namespace
}  // namespace tesmari::daemon::server
