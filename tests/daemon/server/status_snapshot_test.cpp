#include "daemon/server/status_snapshot.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/model_record_fixtures.hpp"
#include "support/recipe_tree.hpp"
#include "util/json_text.hpp"

namespace tesmari::daemon::server {
namespace {

using namespace std::chrono_literals;
using test_support::loaded_model;
using test_support::loading_model;
using test_support::unloading_model;

// Each test has its own recipe directories.
class StatusSnapshotTest : public test_support::ChildReapingTest {
 protected:
  test_support::RecipeTree tree;
};

DaemonState fresh_state(config::DaemonConfig config = {}) {
  DaemonState state;
  state.config = std::move(config);
  state.occupancy = std::make_shared<occupancy::Occupancy>();
  return state;
}

std::vector<std::string> statuses(const StatusResponse& status) {
  std::vector<std::string> out;
  for (const LoadedModelEntry& entry : status.models) {
    out.push_back(entry.recipe + ":" + entry.status);
  }
  return out;
}

TEST_F(StatusSnapshotTest, IdleDaemonGivesTheEmptyStatus) {
  const std::string user_dir = tree.user_dir().string();
  config::DaemonConfig config;
  EXPECT_EQ(util::json_text(nlohmann::ordered_json(status_snapshot(fresh_state(config)))),
            R"({"running":false,"model":null,"recipe":null,"backend":null,"pid":null,)"
            R"("uptime_secs":null,"daemon_port":11435,"backend_host":"127.0.0.1",)"
            R"("backend_port_base":11436,"keepalive_secs":900,"auto_load":true,)"
            R"("auto_evict":false,"verbose":false,"allow_custom_binaries":false,)"
            R"("health_check_timeout_secs":300,"recipe_dirs":[{"path":")" +
                user_dir +
                R"(","source":"user"}],"in_flight":0,"busy":false,"loading":0,)"
                R"("queue_running":[],"queue_pending":[],"queue_size":0})");

  tree.system("s.toml", "backend = \"vllm\"\n");
  config.comfyui_url = "http://127.0.0.1:8188";
  config.health_check_secs = 60;
  const StatusResponse status = status_snapshot(fresh_state(config));
  EXPECT_EQ(status.comfyui_url, "http://127.0.0.1:8188");
  EXPECT_EQ(status.health_check_timeout_secs, 60u);
  EXPECT_EQ(status.recipe_dirs, (std::vector<RecipeDirEntry>{{tree.system_dir().string(), "system"},
                                                             {user_dir, "user"}}));
}

TEST_F(StatusSnapshotTest, SortsByRecipeAndDescribesTheFirstEntryWhateverItsStatus) {
  DaemonState state = fresh_state();
  state.loaded.emplace("/recipes/b.toml",
                       loaded_model(context.get_executor(), "b", 11436, 30s, std::nullopt));
  LoadingModel loading = loading_model("a", 4242, 7s);
  loading.recipe.backend = engine::recipe::BackendKind::Vllm;
  state.loading.emplace("/recipes/a.toml", std::move(loading));

  const StatusResponse status = status_snapshot(state);
  EXPECT_TRUE(status.running);
  EXPECT_EQ(statuses(status), (std::vector<std::string>{"a:loading", "b:running"}));
  EXPECT_EQ(status.model, "org/a");
  EXPECT_EQ(status.recipe, "a");
  EXPECT_EQ(status.backend, "vllm");
  EXPECT_EQ(status.pid, 4242u);
  EXPECT_EQ(status.uptime_secs, 7u);
  EXPECT_EQ(status.vision, false);
  EXPECT_EQ(status.loading, 1u);
  EXPECT_TRUE(status.busy);

  const LoadedModelEntry& running = status.models[1];
  EXPECT_EQ(running.backend, "llama.cpp");
  EXPECT_EQ(running.pid, state.loaded.at("/recipes/b.toml").process.pid());
  EXPECT_EQ(running.uptime_secs, 30u);
  EXPECT_EQ(running.port, 11436);
  EXPECT_FALSE(running.busy);
}

TEST_F(StatusSnapshotTest, ListsStopsForFifteenSecondsWithTheirPhase) {
  DaemonState state = fresh_state();
  state.unloading.emplace("/recipes/old.toml", unloading_model("old", 777, 20s));
  EXPECT_FALSE(status_snapshot(state).busy);
  EXPECT_FALSE(status_snapshot(state).running);

  // The same recipe runs again while its previous back-end still stops.
  state.unloading.emplace("/recipes/m.toml", unloading_model("m", 778, 3s));
  state.unloading.at("/recipes/m.toml").status.set(engine::process::kKillingSigkill);
  state.loaded.emplace("/recipes/m.toml",
                       loaded_model(context.get_executor(), "m", 11436, 0s, std::nullopt));
  const StatusResponse status = status_snapshot(state);
  EXPECT_EQ(statuses(status), (std::vector<std::string>{"m:running", "m:killing (sigkill)"}));
  EXPECT_EQ(status.models[1].uptime_secs, 3u);
  EXPECT_TRUE(status.models[1].busy);
  EXPECT_TRUE(status.busy);
}

TEST_F(StatusSnapshotTest, CountsRequestsPerModelAndQueuesThem) {
  DaemonState state = fresh_state();
  state.loaded.emplace("/recipes/a.toml",
                       loaded_model(context.get_executor(), "a", 11436, 0s, std::nullopt));
  state.loaded.emplace("/recipes/b.toml",
                       loaded_model(context.get_executor(), "b", 11437, 0s, std::nullopt));
  EXPECT_FALSE(status_snapshot(state).busy);

  occupancy::Occupancy& occupancy = *state.occupancy;
  for (int i = 0; i < 3; ++i) occupancy.enqueue("/recipes/a.toml", std::nullopt, 2);
  occupancy.mark_running("req-1", "/recipes/a.toml");
  occupancy.mark_running("req-2", "/recipes/a.toml");
  const StatusResponse status = status_snapshot(state);
  EXPECT_EQ(status.models[0].in_flight, 2u);
  EXPECT_TRUE(status.models[0].busy);
  EXPECT_EQ(status.models[1].in_flight, 0u);
  EXPECT_FALSE(status.models[1].busy);
  EXPECT_EQ(status.in_flight, 2u);
  EXPECT_EQ(status.queue_running.size(), 2u);
  EXPECT_EQ(status.queue_pending.size(), 1u);
  EXPECT_EQ(status.queue_size, 3u);
  EXPECT_TRUE(status.busy);

  // A waiting request alone makes the daemon busy.
  occupancy.finish_request("req-1");
  occupancy.finish_request("req-2");
  EXPECT_EQ(status_snapshot(state).in_flight, 0u);
  EXPECT_TRUE(status_snapshot(state).busy);
}

TEST_F(StatusSnapshotTest, MarksAContextThatTheBackEndClamped) {
  struct Case {
    std::optional<std::int64_t> configured;
    std::optional<std::int64_t> reported;
    bool clamped;
  };
  const Case cases[] = {{32768, 8192, true},          {32768, 32768, false},
                        {32768, 65536, false},        {std::nullopt, 8192, false},
                        {32768, std::nullopt, false}, {-1, -5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.configured.value_or(0) << "/" << c.reported.value_or(0));
    const LoadedModel model = loaded_model(context.get_executor(), "a", 11436, 0s, c.reported);
    StatusRecipeFacts facts;
    facts.display_id = "A";
    facts.context = c.configured;
    const LoadedModelEntry entry = loaded_status_entry(model, facts, 0);
    EXPECT_EQ(entry.context, c.configured);
    EXPECT_EQ(entry.runtime_context, c.reported);
    EXPECT_EQ(entry.context_clamped, c.clamped);
    EXPECT_EQ(entry.display_id, "A");
  }
}

}  // namespace
}  // namespace tesmari::daemon::server
