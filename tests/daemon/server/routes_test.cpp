#include "daemon/server/routes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "daemon/server/status_snapshot.hpp"
#include "support/net_testing.hpp"
#include "support/recipe_tree.hpp"
#include "util/json_text.hpp"

namespace tesmari::daemon::server {
namespace {

namespace asio = boost::asio;

net::Response answer(const net::Handler& service, const char* method, const char* target) {
  return test_support::run_on_this_thread([&]() -> asio::awaitable<net::Response> {
    net::Request request =
        test_support::make_request(co_await asio::this_coro::executor, method, target);
    co_return co_await service(request);
  });
}

std::string current_status_json(const SharedState& shared) {
  return util::json_text(nlohmann::ordered_json(status_snapshot(*shared.read())));
}

TEST(DaemonRoutes, StatusAnswersTheLiveSnapshotBehindTheCorsLayer) {
  const test_support::RecipeTree tree;
  const SharedState shared =
      new_shared_state(config::DaemonConfig{}, log_buffer::LogBuffer::create(), std::nullopt);
  const net::Handler service = daemon_routes(shared);

  net::Response response = answer(service, "GET", "/api/status");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.headers.get("content-type"), "application/json");
  EXPECT_EQ(response.headers.get("access-control-allow-origin"), "*");
  EXPECT_EQ(test_support::body_text(response), current_status_json(shared));

  shared.write()->config.auto_load = false;
  response = answer(service, "GET", "/api/status");
  EXPECT_NE(test_support::body_text(response).find(R"("auto_load":false)"), std::string::npos);
  EXPECT_EQ(test_support::body_text(response), current_status_json(shared));

  EXPECT_EQ(answer(service, "POST", "/api/status").status, 405);
}

}  // namespace
}  // namespace tesmari::daemon::server
