#include "daemon/server/routes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "daemon/server/status_snapshot.hpp"
#include "support/log_capture.hpp"
#include "support/net_testing.hpp"
#include "support/recipe_tree.hpp"
#include "util/json_text.hpp"

namespace tesmari::daemon::server {
namespace {

using test_support::call_service;

std::string current_status_json(const SharedState& shared) {
  return util::json_text(nlohmann::ordered_json(status_snapshot(*shared.read())));
}

TEST(DaemonRoutes, StatusAnswersTheLiveSnapshotBehindTheCorsLayer) {
  const test_support::RecipeTree tree;
  const SharedState shared =
      new_shared_state(config::DaemonConfig{}, log_buffer::LogBuffer::create(), std::nullopt);
  const net::Handler service = daemon_routes(shared);

  net::Response response = call_service(service, "GET", "/api/status");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.headers.get("content-type"), "application/json");
  EXPECT_EQ(response.headers.get("access-control-allow-origin"), "*");
  EXPECT_EQ(test_support::body_text(response), current_status_json(shared));

  shared.write()->config.auto_load = false;
  response = call_service(service, "GET", "/api/status");
  EXPECT_NE(test_support::body_text(response).find(R"("auto_load":false)"), std::string::npos);
  EXPECT_EQ(test_support::body_text(response), current_status_json(shared));

  EXPECT_EQ(call_service(service, "POST", "/api/status").status, 405);
}

// The routes' blocking work is not done for a client that has gone before its turn: the
// recipe store, which warns of a broken recipe at every look, is not looked at, and the
// answer is one that nobody reads.
TEST(DaemonRoutes, DoNoBlockingWorkForAClientThatHasGone) {
  const test_support::RecipeTree tree;
  tree.user("a.toml", test_support::vllm_recipe_text("org/a"));
  tree.user("broken.toml", "backend = [\n");
  const net::Handler service = daemon_routes(
      new_shared_state(config::DaemonConfig{}, log_buffer::LogBuffer::create(), std::nullopt));
  const auto answer = [&](std::string target, bool gone) {
    return test_support::run_on_this_thread([&]() -> boost::asio::awaitable<net::Response> {
      net::Request request =
          test_support::make_request(co_await boost::asio::this_coro::executor, "GET", target);
      if (gone) request.client_gone().set();
      co_return co_await service(request);
    });
  };

  {
    const test_support::LogCapture warnings(log::Level::Warn);
    EXPECT_EQ(answer("/v1/models", false).status, 200);
    EXPECT_EQ(warnings.events().size(), 1u);  // the look that a client still there gets
  }
  for (const char* target :
       {"/v1/models", "/v1/models/a", "/api/recipes", "/.well-known/agent-card.json", "/agent.json",
        "/api/plugin/opencode", "/api/music/audio?path=/tmp/song.wav"}) {
    const test_support::LogCapture warnings(log::Level::Warn);
    const net::Response response = answer(target, true);
    EXPECT_EQ(response.status, 503) << target;
    EXPECT_EQ(test_support::body_text(response), "") << target;
    EXPECT_TRUE(warnings.events().empty()) << target;
  }
}

}  // namespace
}  // namespace tesmari::daemon::server
