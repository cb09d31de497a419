#include "daemon/server/routes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "daemon/server/status_snapshot.hpp"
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

}  // namespace
}  // namespace tesmari::daemon::server
