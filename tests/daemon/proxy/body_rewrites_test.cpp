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

// Numbers that a double would write otherwise reach the back-end as they were written: in
// a top-level member, in "chat_template_kwargs" that the rewrite adds to, in "messages"
// read in place or parsed for the video rewrite, and in the recipe's own template
// arguments; whether the body is rewritten in place or as a whole parsed document (as
// with the prompt log on).
TEST(RewriteBody, NumbersLeaveAsTheyWereWritten) {
  engine::recipe::Recipe requested = test_support::make_recipe(
      BackendKind::Vllm, {{"served-model-name", std::string("srv")},
                          {"chat-template-kwargs", std::string(R"({"r":2.50})")}});
  requested.caps = {"no-thinking"};
  const ProxyTarget target = [&] {
    ProxyTarget target = target_of(BackendKind::Vllm);
    target.running = running_recipe_facts(requested);
    return target;
  }();
  struct Messages {
    std::string_view sent;  // N stands for the number
    std::string_view received;
  };
  const Messages messages[] = {
      {R"([{"role":"user","content":"hi","n":N}])", R"([{"content":"hi","n":N,"role":"user"}])"},
      {R"([{"role":"user","content":[{"type":"video_url","video_url":{"url":"u"},"n":N}]}])",
       R"([{"content":[{"input_video":{"url":"u"},"n":N,"type":"input_video"}],"role":"user"}])"},
  };
  for (const std::string number :
       {"18446744073709551617", "-0", "1E2", "0.10000000000000000555", "1e400"}) {
    const auto with_number = [&](std::string_view text) {
      std::string filled(text);
      filled.replace(filled.find('N'), 1, number);
      return filled;
    };
    for (const Messages& m : messages) {
      const std::string body = R"({"model":"m","seed":)" + number +
                               R"(,"chat_template_kwargs":{"x":)" + number + R"(},"messages":)" +
                               with_number(m.sent) + "}";
      const std::string expected =
          R"({"chat_template_kwargs":{"enable_thinking":false,"r":2.50,"x":)" + number +
          R"(},"messages":)" + with_number(m.received) + R"(,"model":"srv","seed":)" + number + "}";
      SCOPED_TRACE(body);
      EXPECT_EQ(rewrite_body(body, requested, target), expected);
      RequestBody parsed(body);
      ASSERT_NE(parsed.document(), nullptr);
      rewrite_body(parsed, &requested, target);
      EXPECT_EQ(parsed.take_text(), expected);
    }
  }
}

}  // namespace
}  // namespace tesmari::daemon::proxy
