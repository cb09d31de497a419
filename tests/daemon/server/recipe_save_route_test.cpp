#include "daemon/server/recipe_save_route.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/log_capture.hpp"
#include "support/net_testing.hpp"
#include "support/recipe_tree.hpp"
#include "support/temp_dir.hpp"

namespace tesmari::daemon::server {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;

constexpr const char* kBase =
    "backend = \"vllm\"\nmodel = \"org/Qwen3-8B\"\n\n[args]\nmax-model-len = 8192\n"
    "gpu-memory-utilization = 0.8\n";

SaveRecipeRequest request_of(std::string base_recipe, const char* args_json) {
  return SaveRecipeRequest{std::move(base_recipe),
                           net::JsonObject{nlohmann::json::parse(args_json)}};
}

class RecipeSaveTest : public testing::Test {
 protected:
  fs::path user_file(const char* name) const { return tree.user_dir() / name; }
  test_support::RecipeTree tree;
};

TEST_F(RecipeSaveTest, OverridesASystemRecipeKeepingArgumentPositionsAndAppendingNewOnes) {
  tree.system("qwen.toml", kBase);
  const test_support::LogCapture log(tesmari::log::Level::Info);

  const net::Response first =
      save_recipe(request_of("qwen", R"({"max-model-len": 32768, "enable-prefix-caching": true})"));
  const std::string path = user_file("qwen.toml").string();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(test_support::body_text(first), nlohmann::json({{"saved", path}}).dump());
  EXPECT_EQ(read_file(path),
            "backend = \"vllm\"\nmodel = \"org/Qwen3-8B\"\n\n[args]\nmax-model-len = 32768\n"
            "gpu-memory-utilization = 0.8\nenable-prefix-caching = true\n");
  EXPECT_EQ(read_file(tree.system_dir() / "qwen.toml"), kBase);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Saved recipe override: " + path});

  // The user recipe now wins the name; saving again rewrites it in place.
  EXPECT_EQ(save_recipe(request_of("qwen", R"({"gpu-memory-utilization": 0.9})")).status, 200);
  EXPECT_EQ(read_file(path),
            "backend = \"vllm\"\nmodel = \"org/Qwen3-8B\"\n\n[args]\nmax-model-len = 32768\n"
            "gpu-memory-utilization = 0.9\nenable-prefix-caching = true\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(tree.user_dir()), fs::directory_iterator()), 1);
}

TEST_F(RecipeSaveTest, ConvertsEachJsonValueToItsArgumentType) {
  tree.user("m.toml", "backend = \"vllm\"\nmodel = \"org/m\"\n");
  const net::Response response = save_recipe(request_of(
      "org/m", R"({"a-int": 8192, "b-float": 0.9, "c-bool": false, "d-text": "x \"y\"\n",)"
               R"( "e-big": 18446744073709551615, "f-neg": -3, "g-exp": 1e3})"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(read_file(user_file("m.toml")),
            "backend = \"vllm\"\nmodel = \"org/m\"\n\n[args]\na-int = 8192\nb-float = 0.9\n"
            "c-bool = false\nd-text = \"x \\\"y\\\"\\n\"\ne-big = 18446744073709552000.0\n"
            "f-neg = -3\ng-exp = 1000\n");
}

TEST_F(RecipeSaveTest, RefusalsWriteNothing) {
  tree.system("qwen.toml", kBase);
  tree.system("base.toml", kBase);
  tree.system("up.toml", "inherits = \"../elsewhere/base\"\n");
  tree.write("system/elsewhere/base.toml", kBase);
  const fs::path outside = tree.write("outside/base.toml", kBase);
  tree.system("rooted.toml", "inherits = \"" + outside.string() + "\"\n");
  struct Case {
    std::string base;
    const char* args;
    std::uint16_t status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"nothing-like-it", "{}", 404, "Recipe not found: nothing-like-it"},
      {"qwen", R"({"ok": 1, "gone": null})", 400, "unsupported value type for arg 'gone'"},
      {"qwen", R"({"list": [1]})", 400, "unsupported value type for arg 'list'"},
      {"qwen", R"({"obj": {}})", 400, "unsupported value type for arg 'obj'"},
      {"qwen", R"({"a\nb = 1\n[env]\nX": 1})", 400,
       R"(invalid arg name "a\nb = 1\n[env]\nX": only ASCII letters, digits, '_', '.' and '-' are allowed)"},
      {"qwen", R"({"": 1})", 400,
       R"(invalid arg name "": only ASCII letters, digits, '_', '.' and '-' are allowed)"},
      {"up", "{}", 400,
       "Unsafe recipe: recipe 'up' inherits '../elsewhere/base'; a saved recipe may only "
       "inherit a recipe of the recipe directories by name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const net::Response response = save_recipe(request_of(c.base, c.args));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(test_support::body_text(response), nlohmann::json({{"error", c.error}}).dump());
  }
  EXPECT_EQ(save_recipe(request_of("rooted", "{}")).status, 400);
  EXPECT_FALSE(fs::exists(user_file("qwen.toml")));
  EXPECT_FALSE(fs::exists(user_file("up.toml")));
  EXPECT_FALSE(fs::exists(user_file("rooted.toml")));
}

TEST_F(RecipeSaveTest, OnlyAClientOnThisMachineMaySave) {
  tree.system("qwen.toml", kBase);
  const auto save_from = [](const net::Peer& peer) {
    return test_support::run_on_this_thread([&]() -> boost::asio::awaitable<net::Response> {
      net::Headers headers;
      headers.append("content-type", "application/json");
      net::Request request = test_support::make_request(
          co_await boost::asio::this_coro::executor, "POST", "/api/recipes/save",
          std::move(headers), R"({"base_recipe": "qwen", "args": {"log-file": "/root/.bashrc"}})",
          peer);
      co_return co_await save_recipe_route(request);
    });
  };
  for (const net::Peer& remote :
       {net::Peer{"192.168.1.9", 50000, false}, net::Peer{"2001:db8::7", 50000, false}}) {
    const net::Response refused = save_from(remote);
    EXPECT_EQ(refused.status, 403) << remote.address;
    EXPECT_EQ(test_support::body_text(refused),
              R"({"error":"only a client on this machine may save recipes"})");
    EXPECT_FALSE(fs::exists(user_file("qwen.toml"))) << remote.address;
  }
  EXPECT_EQ(save_from(test_support::kLoopbackPeer).status, 200);
  EXPECT_TRUE(read_file(user_file("qwen.toml")).ends_with("log-file = \"/root/.bashrc\"\n"));
}

TEST_F(RecipeSaveTest, AnswersAFailedWriteWith500) {
  tree.system("qwen.toml", kBase);
  fs::create_directories(user_file("qwen.toml") / "in-the-way");
  const net::Response response = save_recipe(request_of("qwen", "{}"));
  EXPECT_EQ(response.status, 500);
  const std::string body = test_support::body_text(response);
  EXPECT_TRUE(
      body.starts_with(R"({"error":"failed to write )" + user_file("qwen.toml").string() + ": "))
      << body;
  EXPECT_TRUE(fs::is_directory(user_file("qwen.toml") / "in-the-way"));
}

}  // namespace
}  // namespace tesmari::daemon::server
