#include "daemon/server/opencode_plugin_routes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "daemon/server/routes.hpp"
#include "platform/platform.hpp"
#include "support/net_testing.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_home.hpp"

namespace tesmari::daemon::server {
namespace {

using test_support::body_text;
using test_support::call_service;
using test_support::read_file;

class OpencodePluginRoutesTest : public testing::Test {
 protected:
  std::string answer(const std::string& method, std::optional<std::string> body = std::nullopt) {
    const net::Response response = call_service(service, method, "/api/plugin/opencode", body);
    return std::to_string(response.status) + " " + body_text(response);
  }

  test_support::TempHome home;
  test_support::TempDir xdg;
  test_support::ScopedEnv xdg_env{"XDG_CONFIG_HOME", xdg.path().string()};
  const std::filesystem::path config_file = xdg / "opencode" / "opencode.json";
  const SharedState shared =
      new_shared_state(config::DaemonConfig{}, log_buffer::LogBuffer::create(), std::nullopt);
  const net::Handler service = daemon_routes(shared);
};

TEST_F(OpencodePluginRoutesTest, ReportsSwitchesAndRefusesWithTheOperationsTexts) {
  if (std::filesystem::exists(platform::opencode_plugin_install_dir() / "package.json")) {
    GTEST_SKIP() << "an installed plug-in folder would be the entry";
  }
  EXPECT_EQ(answer("GET"), R"(200 {"config_found":false,"enabled":false,"entry":null})");
  EXPECT_EQ(
      answer("POST", R"({"enabled": true})"),
      "400 " + nlohmann::json({{"error", "OpenCode config not found at " + config_file.string() +
                                             "\nRun `opencode` first to create a default "
                                             "config."}})
                   .dump());

  xdg.write("opencode/opencode.json", R"({"plugin": ["a"]})");
  home.write("Projects/opencode-tesmari/package.json", "{}");
  const std::string entry = "file://" + (home.path() / "Projects" / "opencode-tesmari").string();
  const std::string enabled =
      R"(200 {"config_found":true,"enabled":true,"entry":")" + entry + "\"}";
  EXPECT_EQ(answer("POST", R"({"enabled": true})"), enabled);
  EXPECT_EQ(answer("GET"), enabled);
  EXPECT_EQ(answer("POST", R"({"enabled": true})"),
            R"(400 {"error":"opencode-tesmari plugin is already enabled."})");

  const std::string before = read_file(config_file);
  EXPECT_EQ(answer("POST", R"({"enabled": 1})").substr(0, 4), "422 ");
  EXPECT_EQ(read_file(config_file), before);

  EXPECT_EQ(answer("POST", R"({"enabled": false})"),
            R"(200 {"config_found":true,"enabled":false,"entry":null})");
  EXPECT_EQ(read_file(config_file), "{\n  \"plugin\": [\n    \"a\"\n  ]\n}\n");
}

TEST_F(OpencodePluginRoutesTest, OnlyAClientOnThisMachineMaySwitchTheEntry) {
  xdg.write("opencode/opencode.json", R"({"plugin": ["a"]})");
  const std::string before = read_file(config_file);
  for (const net::Peer& remote :
       {net::Peer{"192.168.1.9", 50000, false}, net::Peer{"2001:db8::7", 50000, false}}) {
    const net::Response refused =
        test_support::run_on_this_thread([&]() -> boost::asio::awaitable<net::Response> {
          net::Headers headers;
          headers.append("content-type", "application/json");
          net::Request request = test_support::make_request(
              co_await boost::asio::this_coro::executor, "POST", "/api/plugin/opencode",
              std::move(headers), R"({"enabled": true})", remote);
          co_return co_await service(request);
        });
    EXPECT_EQ(refused.status, 403) << remote.address;
    EXPECT_EQ(body_text(refused),
              R"({"error":"only a client on this machine may change the OpenCode plug-in entry"})");
    EXPECT_EQ(read_file(config_file), before) << remote.address;
  }
  EXPECT_EQ(answer("POST", R"({"enabled": true})").substr(0, 4), "200 ");
}

}  // namespace
}  // namespace tesmari::daemon::server
