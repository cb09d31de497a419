#include "daemon/proxy/body_rewrites.hpp"

#include <gtest/gtest.h>

#include "support/make_recipe.hpp"

namespace tesmari::daemon::proxy {
namespace {

using engine::recipe::BackendKind;

engine::recipe::Recipe reasoning_recipe(BackendKind kind) {
  engine::recipe::Recipe recipe = test_support::make_recipe(kind);
  recipe.caps = {"reasoning"};
  return recipe;
}

ProxyTarget target_of(BackendKind kind, std::optional<std::int64_t> context = 8192) {
  ProxyTarget target;
  target.backend = kind;
  target.context = context;
  target.running = running_recipe_facts(reasoning_recipe(kind));
  return target;
}

TEST(RewriteBody, UnchangedBodiesKeepTheirBytes) {
  const std::string body = "{ \"model\" : \"org/plain\",\n \"video_url\": 1, \"n\": 1.50 }";
  std::optional<engine::recipe::Recipe> requested = reasoning_recipe(BackendKind::Vllm);
  EXPECT_EQ(rewrite_body(body, requested, target_of(BackendKind::Vllm)), body);
  EXPECT_EQ(rewrite_body("", requested, target_of(BackendKind::MlxVlm)), "");
  EXPECT_EQ(rewrite_body("{\"max_tokens\": 10}", std::nullopt, target_of(BackendKind::MlxVlm)),
            "{\"max_tokens\": 10}");
}

TEST(RewriteBody, TokenLimitAndEffortOnlyForMlxVlm) {
  const std::string body = R"({"reasoning_effort":"high"})";
  EXPECT_EQ(rewrite_body(body, std::nullopt, target_of(BackendKind::Vllm)), body);
  EXPECT_EQ(rewrite_body(body, std::nullopt, target_of(BackendKind::MlxVlm)),
            R"({"max_tokens":4096,"reasoning_effort":"xhigh"})");
}

TEST(RewriteBody, StepsRunInOrderOnWhatTheOneBeforeLeft) {
  // A thoughtless request turns "high" into "none" before the mlx-vlm step sees it, and
  // the video part is rewritten too.
  engine::recipe::Recipe requested = test_support::make_recipe(BackendKind::MlxVlm);
  requested.caps = {"no-thinking"};
  const std::string body =
      R"({"reasoning_effort":"high","messages":[{"content":[{"type":"video_url","video_url":{"url":"u"}}]}]})";
  EXPECT_EQ(rewrite_body(body, requested, target_of(BackendKind::MlxVlm, std::nullopt)),
            R"({"chat_template_kwargs":{"enable_thinking":false},"max_tokens":16384,)"
            R"("messages":[{"content":[{"input_video":{"url":"u"},"type":"input_video"}]}],)"
            R"("reasoning_effort":"none"})");
}

}  // namespace
}  // namespace tesmari::daemon::proxy
