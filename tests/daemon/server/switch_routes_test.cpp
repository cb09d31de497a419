#include "daemon/server/switch_routes.hpp"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "daemon/server/routes.hpp"
#include "support/log_capture.hpp"
#include "support/model_record_fixtures.hpp"
#include "support/net_testing.hpp"
#include "support/process_groups.hpp"
#include "support/recipe_tree.hpp"
#include "support/temp_dir.hpp"

namespace tesmari::daemon::server {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::body_text;
using test_support::call_service;

class SwitchRoutesTest : public test_support::ChildReapingTest {
 protected:
  net::Response post(const std::string& path, const std::string& body,
                     const std::string& content_type = "application/json") {
    return call_service(service, "POST", path, body, content_type);
  }
  std::filesystem::path config_file() const { return tree.root() / "config" / "config.toml"; }

  test_support::RecipeTree tree;
  const SharedState shared =
      new_shared_state(config::DaemonConfig{}, log_buffer::LogBuffer::create(), std::nullopt);
  const net::Handler service = daemon_routes(shared);
  test_support::LogCapture logs;
};

TEST_F(SwitchRoutesTest, DebugTakesEffectAtOnceAndIsPersisted) {
  EXPECT_EQ(body_text(call_service(service, "GET", "/api/debug")), R"({"enabled":false})");

  const net::Response on = post("/api/debug", R"({"enabled": true})");
  EXPECT_EQ(on.status, 200);
  EXPECT_EQ(body_text(on), R"({"enabled":true})");
  EXPECT_TRUE(shared.read()->config.verbose);
  EXPECT_EQ(body_text(call_service(service, "GET", "/api/debug")), R"({"enabled":true})");
  EXPECT_EQ(test_support::read_file(config_file()), "[daemon]\nverbose = true\n");

  EXPECT_EQ(body_text(post("/api/debug", R"({"enabled": false})")), R"({"enabled":false})");
  EXPECT_EQ(test_support::read_file(config_file()), "[daemon]\nverbose = false\n");
  EXPECT_EQ(logs.messages(),
            (std::vector<std::string>{"Debug mode enabled (prompt logging on)",
                                      "Debug mode disabled (prompt logging off)"}));
}

TEST_F(SwitchRoutesTest, AutoLoadOffAnswersFirstThenStopsEveryModelInTheBackground) {
  const auto occupancy = shared.read()->occupancy;
  std::vector<pid_t> groups;
  // Runs the context until the stop task has ended too.
  test_support::run_awaitable(context, [&]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    {
      auto state = shared.write();
      for (const std::string name : {"a", "b"}) {
        auto model = test_support::loaded_model(executor, name, 11436, 0s, 4096);
        groups.push_back(static_cast<pid_t>(*model.process.pid()));
        state->loaded.emplace("/recipes/" + name + ".toml", std::move(model));
      }
      state->loading.emplace("/recipes/c.toml", test_support::loading_model("c", std::nullopt, 1s));
    }
    const auto semaphore = occupancy->enqueue("/recipes/a.toml", std::nullopt, 1).semaphore;

    net::Headers headers;
    headers.append("content-type", "application/json");
    net::Request request = test_support::make_request(executor, "POST", "/api/auto-load",
                                                      std::move(headers), R"({"enabled":false})");
    const net::Response response = co_await set_auto_load(shared, request);

    // The answer is there while both back-ends still run; it shows them stopping.
    for (const pid_t group : groups) EXPECT_EQ(::kill(group, 0), 0);
    EXPECT_EQ(response.status, 200);
    const auto status = nlohmann::json::parse(body_text(response));
    EXPECT_EQ(status.at("auto_load"), false);
    EXPECT_EQ(status.at("loading"), 0);
    EXPECT_EQ(status.at("models").size(), 2u);
    for (const auto& model : status.at("models"))
      EXPECT_EQ(model.at("status"), "stopping (sigint)");
    {
      const auto state = shared.read();
      EXPECT_TRUE(state->loaded.empty());
      EXPECT_TRUE(state->loading.empty());
      EXPECT_EQ(state->unloading.size(), 2u);
    }
    // Requests already queued for a model keep its semaphore.
    EXPECT_EQ(occupancy->enqueue("/recipes/a.toml", std::nullopt, 1).semaphore, semaphore);
  }());

  for (const pid_t group : groups)
    EXPECT_TRUE(test_support::group_ends_within(group, test_support::kPatience));
  EXPECT_TRUE(shared.read()->unloading.empty());
  EXPECT_FALSE(shared.read()->config.auto_load);
  EXPECT_EQ(test_support::read_file(config_file()), "[daemon]\nauto_load = false\n");
  const auto messages = logs.messages();
  EXPECT_NE(std::ranges::find(messages, "Auto-load disabled (0 model(s) loaded)"), messages.end());
  EXPECT_EQ(std::ranges::count_if(
                messages, [](const std::string& m) { return m.starts_with("Unloading model: "); }),
            2);
}

TEST_F(SwitchRoutesTest, AutoLoadOnStopsAndStartsNothing) {
  shared.write()->loaded.emplace(
      "/recipes/a.toml", test_support::loaded_model(context.get_executor(), "a", 11436, 0s, 4096));
  const net::Response response = post("/api/auto-load", R"({"enabled":true})");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(nlohmann::json::parse(body_text(response)).at("models").at(0).at("status"), "running");
  EXPECT_EQ(shared.read()->loaded.size(), 1u);
  EXPECT_EQ(test_support::read_file(config_file()), "[daemon]\nauto_load = true\n");
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"Auto-load enabled (1 model(s) loaded)"});
  shared.write()->loaded.clear();
}

TEST_F(SwitchRoutesTest, AutoEvictAnswersTheStatusAndIsPersisted) {
  const net::Response response = post("/api/auto-evict", R"({"enabled":true})");
  EXPECT_EQ(response.status, 200);
  const auto status = nlohmann::json::parse(body_text(response));
  EXPECT_EQ(status.at("auto_evict"), true);
  EXPECT_EQ(status.at("running"), false);
  EXPECT_TRUE(shared.read()->config.auto_evict);
  EXPECT_EQ(test_support::read_file(config_file()), "[daemon]\nauto_evict = true\n");
  EXPECT_TRUE(logs.messages().empty());
}

TEST_F(SwitchRoutesTest, AFailedWriteIsAWarningAndTheSwitchStillChanges) {
  std::filesystem::create_directories(config_file());  // a directory where the file belongs
  EXPECT_EQ(body_text(post("/api/debug", R"({"enabled":true})")), R"({"enabled":true})");
  EXPECT_EQ(post("/api/auto-evict", R"({"enabled":true})").status, 200);
  EXPECT_EQ(post("/api/auto-load", R"({"enabled":false})").status, 200);
  EXPECT_TRUE(shared.read()->config.verbose);
  EXPECT_TRUE(shared.read()->config.auto_evict);
  EXPECT_FALSE(shared.read()->config.auto_load);

  const auto events = logs.events();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_TRUE(events[0].message.starts_with("Failed to persist verbose setting: "));
  EXPECT_EQ(events[1].message, "Debug mode enabled (prompt logging on)");
  EXPECT_EQ(events[2].level, log::Level::Warn);
  EXPECT_TRUE(events[2].message.starts_with("Failed to persist auto_evict setting: "));
  EXPECT_TRUE(events[3].message.starts_with("Failed to persist auto_load setting: "));
  EXPECT_EQ(events[4].message, "Auto-load disabled (0 model(s) loaded)");
}

TEST_F(SwitchRoutesTest, ARefusedBodyChangesNothing) {
  struct Case {
    const char* body;
    const char* content_type;
    std::uint16_t status;
    const char* text;
  };
  const std::vector<Case> cases = {
      {R"({"enabled":true})", "text/plain", 415,
       "Expected request with `Content-Type: application/json`"},
      {R"({"enabled":"true"})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: enabled: invalid type: string "
       "\"true\", expected a boolean at line 1 column 17"},
      {"{}", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: missing field `enabled` at "
       "line 1 column 2"},
      {"", "application/json", 400,
       "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
  };
  for (const char* path : {"/api/debug", "/api/auto-evict", "/api/auto-load"}) {
    for (const Case& c : cases) {
      const net::Response response = post(path, c.body, c.content_type);
      EXPECT_EQ(response.status, c.status) << path << " " << c.body;
      EXPECT_EQ(body_text(response), c.text) << path << " " << c.body;
    }
  }
  EXPECT_EQ(shared.read()->config, config::DaemonConfig{});
  EXPECT_FALSE(std::filesystem::exists(config_file()));
  EXPECT_TRUE(logs.messages().empty());
}

}  // namespace
}  // namespace tesmari::daemon::server
