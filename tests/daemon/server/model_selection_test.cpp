#include "daemon/server/model_selection.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/model_record_fixtures.hpp"

namespace tesmari::daemon::server {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

class ModelSelectionTest : public test_support::ChildReapingTest {
 protected:
  // Loads "/recipes/{name}.toml", last used `idle` ago.
  void load(const std::string& name, steady_clock::duration idle) {
    auto model = test_support::loaded_model(context.get_executor(), name, 11436, 0s, std::nullopt);
    model.last_used = steady_clock::now() - idle;
    loaded.emplace("/recipes/" + name + ".toml", std::move(model));
  }

  std::vector<std::string> keys(const std::vector<const LoadedEntry*>& entries) {
    std::vector<std::string> result;
    for (const LoadedEntry* entry : entries) result.push_back(entry->first);
    return result;
  }

  ModelMap<LoadedModel> loaded;
};

TEST_F(ModelSelectionTest, EvictionCandidatesAreTheModelsWithoutRequestsInFlight) {
  load("a", 0s);
  load("b", 0s);
  load("c", 0s);
  const occupancy::InFlightCounts in_flight{{"/recipes/a.toml", 0}, {"/recipes/b.toml", 2}};

  EXPECT_EQ(keys(evictable_models(loaded, in_flight)),
            (std::vector<std::string>{"/recipes/a.toml", "/recipes/c.toml"}));
  EXPECT_EQ(keys(all_loaded_models(loaded)),
            (std::vector<std::string>{"/recipes/a.toml", "/recipes/b.toml", "/recipes/c.toml"}));
}

TEST_F(ModelSelectionTest, IdleCandidatesReachTheLimitInWholeSecondsWithNothingInFlight) {
  for (const char* name : {"at-limit", "just-short", "busy", "finished"}) load(name, 0s);
  // Aged only once every child runs: starting one may take longer than the margin.
  const auto now = steady_clock::now();
  loaded.at("/recipes/at-limit.toml").last_used = now - 60s;
  loaded.at("/recipes/just-short.toml").last_used = now - (59s + 900ms);
  loaded.at("/recipes/busy.toml").last_used = now - 1h;
  loaded.at("/recipes/finished.toml").last_used = now - 61s;
  const occupancy::InFlightCounts in_flight{{"/recipes/busy.toml", 1},
                                            {"/recipes/finished.toml", 0}};

  EXPECT_EQ(idle_candidates(loaded, in_flight, 60),
            (std::vector<std::string>{"/recipes/at-limit.toml", "/recipes/finished.toml"}));
}

TEST_F(ModelSelectionTest, ExitedModelsAreThoseWhoseProcessEnded) {
  load("alive", 0s);
  load("dead", 0s);
  loaded.at("/recipes/dead.toml").process.child.kill();
  for (int i = 0; i < 500 && !loaded.at("/recipes/dead.toml").process.has_exited(); ++i) {
    std::this_thread::sleep_for(10ms);
  }

  EXPECT_EQ(exited_models(loaded),
            (std::vector<ExitedModel>{{.key = "/recipes/dead.toml", .recipe_name = "dead"}}));
}

}  // namespace
}  // namespace tesmari::daemon::server
