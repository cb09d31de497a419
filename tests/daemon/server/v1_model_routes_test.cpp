#include "daemon/server/v1_model_routes.hpp"

#include <gtest/gtest.h>

#include "daemon/server/routes.hpp"
#include "support/net_testing.hpp"
#include "support/recipe_tree.hpp"

namespace tesmari::daemon::server {
namespace {

using test_support::body_text;
using test_support::call_service;

class V1ModelRoutesTest : public testing::Test {
 protected:
  test_support::RecipeTree tree;
  const net::Handler service = daemon_routes(
      new_shared_state(config::DaemonConfig{}, log_buffer::LogBuffer::create(), std::nullopt));
};

TEST_F(V1ModelRoutesTest, RootAndEmptyList) {
  const net::Response root = call_service(service, "GET", "/v1");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.headers.get("content-type"), "application/json");
  EXPECT_EQ(body_text(root),
            R"({"message":"Tesmari OpenAI-compatible API. See /v1/models for available models.",)"
            R"("object":"list"})");
  EXPECT_EQ(body_text(call_service(service, "GET", "/v1/models")),
            R"({"data":[],"object":"list"})");
}

TEST_F(V1ModelRoutesTest, ListsEveryReadableRecipeOnceByNameBytes) {
  constexpr auto kRecipe = "backend = \"vllm\"\nmodel = \"org/m\"\n";
  tree.user("b.toml", kRecipe);
  tree.user("a.toml", kRecipe);
  tree.user("Z.toml", kRecipe);
  tree.user(R"(q"\.toml)", kRecipe);
  tree.system("a.toml", "backend = \"llama-cpp\"\nmodel = \"x.gguf\"\n");
  tree.user("broken.toml", "backend = [\n");

  EXPECT_EQ(
      body_text(call_service(service, "GET", "/v1/models")),
      R"({"data":[{"created":0,"id":"Z","object":"model","owned_by":"tesmari"},)"
      R"({"created":0,"id":"a","object":"model","owned_by":"tesmari"},)"
      R"({"created":0,"id":"b","object":"model","owned_by":"tesmari"},)"
      R"({"created":0,"id":"q\"\\","object":"model","owned_by":"tesmari"}],"object":"list"})");
}

TEST_F(V1ModelRoutesTest, OneModelByItsExactName) {
  tree.user("my model.toml", "backend = \"vllm\"\nmodel = \"org/m\"\n");
  tree.user("broken.toml", "backend = [\n");

  const net::Response found = call_service(service, "GET", "/v1/models/my%20model");
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(body_text(found),
            R"({"created":0,"id":"my model","object":"model","owned_by":"tesmari"})");

  for (const char* target : {"/v1/models/MY%20MODEL", "/v1/models/my", "/v1/models/org%2Fm",
                             "/v1/models/broken", "/v1/models/NOPE"}) {
    const net::Response missing = call_service(service, "GET", target);
    EXPECT_EQ(missing.status, 404) << target;
    EXPECT_EQ(body_text(missing), "") << target;
  }
}

}  // namespace
}  // namespace tesmari::daemon::server
