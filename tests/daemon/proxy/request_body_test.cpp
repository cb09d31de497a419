#include "daemon/proxy/request_body.hpp"

#include <gtest/gtest.h>

#include "daemon/proxy/body_rewrites.hpp"
#include "support/make_recipe.hpp"

namespace tesmari::daemon::proxy {
namespace {

using engine::recipe::BackendKind;

TEST(RequestBody, AnUnchangedBodyLeavesWithItsOwnBytes) {
  std::string text = R"({"model":"m", "messages":[{"role":"user","content":")" +
                     std::string(1000, 'x') + "\"}]}";
  const std::string copy = text;
  const char* const bytes = text.data();
  RequestBody body(std::move(text));
  ASSERT_NE(body.document(), nullptr);
  EXPECT_TRUE(body.mentions("messages"));
  const std::string sent = body.take_text();
  EXPECT_EQ(sent, copy);
  EXPECT_EQ(sent.data(), bytes);  // moved through, never copied
  EXPECT_EQ(body.take_document(), nlohmann::json::parse(copy));
}

TEST(RequestBody, AChangedBodyLeavesAsItsDocumentsText) {
  RequestBody body(R"({"b": 1, "a": "video\u005furl"})");
  EXPECT_FALSE(body.mentions("video_url"));  // the received bytes spell it otherwise
  (*body.document())["c"] = true;
  body.mark_changed();
  EXPECT_TRUE(body.mentions("video_url"));  // as the sent text will spell it
  EXPECT_FALSE(body.mentions("d"));
  EXPECT_EQ(body.take_text(), R"({"a":"video_url","b":1,"c":true})");
}

// A body with a raw NUL byte is no JSON: nothing reads a model from it or rewrites it.
TEST(RequestBody, ABodyWithANulByteIsForwardedUntouched) {
  using std::string_literals::operator""s;
  const std::string text = "{\"model\":\"x\",\"max_tokens\":1}\0junk"s;
  RequestBody body(text);
  EXPECT_EQ(body.document(), nullptr);
  engine::recipe::Recipe requested = test_support::make_recipe(BackendKind::MlxVlm);
  requested.caps = {"no-thinking"};
  ProxyTarget target;
  target.backend = BackendKind::MlxVlm;
  target.recipe = requested;
  EXPECT_EQ(rewrite_body(text, requested, target), text);
}

}  // namespace
}  // namespace tesmari::daemon::proxy
