#include "daemon/proxy/request_body.hpp"

#include <gtest/gtest.h>

#include "daemon/proxy/body_json.hpp"
#include "daemon/proxy/body_rewrites.hpp"
#include "support/make_recipe.hpp"

namespace tesmari::daemon::proxy {
namespace {

using engine::recipe::BackendKind;

TEST(RequestBody, AnUnchangedBodyLeavesWithItsOwnBytes) {
  std::string text =
      R"({"model":"m", "messages":[{"role":"user","content":")" + std::string(1000, 'x') + "\"}]}";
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

// A rewrite of some top-level members sends what the whole rewritten document would
// write: every member in key order, re-escaped and compact, from the received bytes.
TEST(RequestBody, ARewriteOfSomeMembersSendsTheWholeDocumentsText) {
  const std::string text =
      std::string(R"({ "z": [1.0, 1E2, -0], "model": "a", "p\u00e9": "\/\u0041\n",)") +
      R"( "model": "b", "messages": [{"role": "user", "content": ")" + std::string(100000, 'x') +
      R"("}], "b": {"y": 1, "x": 2}})";
  // The document's text, with its numbers as they were written.
  nlohmann::json expected = *parse_body_json(text);
  expected["model"] = "served";
  expected["chat_template_kwargs"] = {{"enable_thinking", false}};
  expected.erase("b");

  RequestBody body(text);
  nlohmann::json* members = body.members({"model", "chat_template_kwargs", "b"});
  ASSERT_NE(members, nullptr);
  EXPECT_EQ(*members, (nlohmann::json{{"model", "b"}, {"b", {{"x", 2}, {"y", 1}}}}));
  (*members)["model"] = "served";
  (*members)["chat_template_kwargs"] = {{"enable_thinking", false}};
  members->erase("b");
  body.mark_changed();
  EXPECT_TRUE(body.mentions("enable_thinking"));
  EXPECT_TRUE(body.mentions("pé"));
  EXPECT_FALSE(body.mentions("x"));  // only "b" had it
  const std::string sent = body.take_text();
  EXPECT_EQ(sent, serialize_body(expected));
  EXPECT_NE(sent.find(R"("z":[1.0,1E2,-0])"), std::string::npos) << sent.substr(sent.size() - 60);

  RequestBody array("[1]");
  EXPECT_EQ(array.members({"model"}), nullptr);
}

// With room in the received buffer a rewrite is written over it, its long strings moved
// rather than copied; without room, or with long strings whose order the key order
// changes, into a buffer of its own. The bytes are the same either way.
TEST(RequestBody, ARewriteIsWrittenOverTheReceivedBufferWhenThereIsRoom) {
  const std::string x(5000, 'x');
  const std::string y(6000, 'y');
  struct Case {
    std::string body;
    bool in_order;  // the long strings keep their order
  };
  const Case cases[] = {
      {R"({"model":"a","messages":[{"role":"user","content":")" + x + R"("}]})", true},
      {R"({   "a" :  ")" + x + R"(" , "model" : "a",   "c": [")" + y + R"(", ")" + x + R"("]})",
       true},
      {R"({"z":")" + y + R"(","model":"a","b":")" + x + R"("})", false},
  };
  for (const Case& c : cases) {
    for (const std::size_t room : {std::size_t{0}, std::size_t{200}}) {
      SCOPED_TRACE(c.body.substr(0, 40) + " room " + std::to_string(room));
      nlohmann::json expected = nlohmann::json::parse(c.body);
      expected["model"] = "a-much-longer-served-name";
      expected["chat_template_kwargs"] = {{"enable_thinking", false}};
      std::string text;
      text.reserve(c.body.size() + room);
      text.assign(c.body);
      const char* const received = text.data();

      RequestBody body(std::move(text));
      nlohmann::json* members = body.members({"model", "chat_template_kwargs"});
      ASSERT_NE(members, nullptr);
      (*members)["model"] = "a-much-longer-served-name";
      (*members)["chat_template_kwargs"] = {{"enable_thinking", false}};
      body.mark_changed();
      const std::string sent = body.take_text();
      EXPECT_EQ(sent, expected.dump());
      EXPECT_EQ(sent.data() == received, room > 0 && c.in_order);
    }
  }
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
  target.running = running_recipe_facts(requested);
  EXPECT_EQ(rewrite_body(text, requested, target), text);
}

}  // namespace
}  // namespace tesmari::daemon::proxy
