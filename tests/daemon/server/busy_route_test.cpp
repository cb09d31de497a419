#include "daemon/server/busy_route.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "daemon/server/routes.hpp"
#include "support/model_record_fixtures.hpp"
#include "support/net_testing.hpp"
#include "util/json_text.hpp"

namespace tesmari::daemon::server {
namespace {

using namespace std::chrono_literals;
using test_support::loaded_model;
using test_support::loading_model;
using test_support::unloading_model;

class BusyRouteTest : public test_support::ChildReapingTest {
 protected:
  BusyRouteTest() { state.occupancy = std::make_shared<occupancy::Occupancy>(); }

  void load(const std::string& name) {
    state.loaded.emplace("/recipes/" + name + ".toml",
                         loaded_model(context.get_executor(), name, 11436, 0s, std::nullopt));
  }
  // A request of the model `name` that runs.
  void run_request(const std::string& name) {
    const std::string key = "/recipes/" + name + ".toml";
    const auto enqueued = state.occupancy->enqueue(key, std::nullopt, 1);
    state.occupancy->mark_running(enqueued.id, key);
  }
  void TearDown() override {
    state.loaded.clear();
    ChildReapingTest::TearDown();
  }
  std::string report_json() { return util::json_text(nlohmann::ordered_json(busy_report(state))); }

  DaemonState state;
};

TEST_F(BusyRouteTest, IdleDaemonWithOneLoadedModel) {
  EXPECT_EQ(report_json(), R"({"busy":false,"in_flight":0,"loading":0})");
  load("a");
  EXPECT_EQ(report_json(),
            R"({"busy":false,"in_flight":0,"loading":0,)"
            R"("models":[{"recipe":"a","in_flight":0,"busy":false,"loading":false}]})");
}

TEST_F(BusyRouteTest, RequestsLoadsAndRecentStopsMakeTheDaemonBusy) {
  load("b");
  load("a");
  load("aa");
  run_request("b");
  run_request("b");
  EXPECT_EQ(report_json(), R"({"busy":true,"in_flight":2,"loading":0,"models":[)"
                           R"({"recipe":"a","in_flight":0,"busy":false,"loading":false},)"
                           R"({"recipe":"aa","in_flight":0,"busy":false,"loading":false},)"
                           R"({"recipe":"b","in_flight":2,"busy":true,"loading":false}]})");

  state.loaded.clear();
  state.occupancy = std::make_shared<occupancy::Occupancy>();
  state.loading.emplace("/recipes/c.toml", loading_model("c", 4242, 1s));
  EXPECT_EQ(report_json(),
            R"({"busy":true,"in_flight":0,"loading":1,)"
            R"("models":[{"recipe":"c","in_flight":0,"busy":true,"loading":true}]})");

  state.loading.clear();
  state.unloading.emplace("/recipes/old.toml", unloading_model("old", std::nullopt, 15s));
  EXPECT_EQ(report_json(), R"({"busy":false,"in_flight":0,"loading":0})");
  state.unloading.emplace("/recipes/new.toml", unloading_model("new", std::nullopt, 14s));
  EXPECT_EQ(report_json(),
            R"({"busy":true,"in_flight":0,"loading":0,)"
            R"("models":[{"recipe":"new","in_flight":0,"busy":true,"loading":false}]})");
}

TEST_F(BusyRouteTest, SameNameKeepsTheOrderLoadedLoadingStopping) {
  state.unloading.emplace("/recipes/x.toml", unloading_model("x", std::nullopt, 1s));
  state.loading.emplace("/other/x.toml", loading_model("x", std::nullopt, 1s));
  load("x");
  const BusyResponse report = busy_report(state);
  ASSERT_EQ(report.models.size(), 3u);
  EXPECT_FALSE(report.models[0].busy);    // loaded, idle
  EXPECT_TRUE(report.models[1].loading);  // loading
  EXPECT_TRUE(report.models[2].busy);     // stopping
  EXPECT_FALSE(report.models[2].loading);
}

TEST(BusyAndQueueRoutes, AnswerFromTheOccupancyRegistry) {
  const SharedState shared =
      new_shared_state(config::DaemonConfig{}, log_buffer::LogBuffer::create(), std::nullopt);
  const auto occupancy = shared.read()->occupancy;
  const auto running = occupancy->enqueue("/recipes/a.toml", "hi", 1);
  occupancy->mark_running(running.id, "/recipes/a.toml");
  occupancy->enqueue("/recipes/a.toml", std::nullopt, 1);

  const net::Handler service = daemon_routes(shared);
  const net::Response queue = test_support::call_service(service, "GET", "/queue");
  const net::Response api_queue = test_support::call_service(service, "GET", "/api/queue");
  EXPECT_EQ(queue.status, 200);
  EXPECT_EQ(test_support::body_text(queue),
            util::json_text(nlohmann::ordered_json(occupancy->queue_snapshot())));
  EXPECT_EQ(test_support::body_text(api_queue), test_support::body_text(queue));
  EXPECT_NE(test_support::body_text(queue).find(R"("running":1,"pending":1,"total":2)"),
            std::string::npos);
  EXPECT_EQ(test_support::body_text(test_support::call_service(service, "GET", "/api/busy")),
            R"({"busy":true,"in_flight":1,"loading":0})");
}

}  // namespace
}  // namespace tesmari::daemon::server
