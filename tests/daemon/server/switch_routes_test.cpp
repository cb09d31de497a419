#include "daemon/server/switch_routes.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "daemon/server/routes.hpp"
#include "support/log_capture.hpp"
#include "support/net_testing.hpp"
#include "support/recipe_tree.hpp"
#include "support/temp_dir.hpp"

namespace tesmari::daemon::server {
namespace {

using test_support::body_text;
using test_support::call_service;

class SwitchRoutesTest : public testing::Test {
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
  EXPECT_TRUE(shared.read()->config.verbose);
  EXPECT_TRUE(shared.read()->config.auto_evict);

  const auto events = logs.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_TRUE(events[0].message.starts_with("Failed to persist verbose setting: "));
  EXPECT_EQ(events[1].message, "Debug mode enabled (prompt logging on)");
  EXPECT_EQ(events[2].level, log::Level::Warn);
  EXPECT_TRUE(events[2].message.starts_with("Failed to persist auto_evict setting: "));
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
