#include "daemon/proxy/thinking_kwargs.hpp"

#include <gtest/gtest.h>

#include "daemon/proxy/body_rewrites.hpp"
#include "daemon/proxy/request_body.hpp"

#include "support/make_recipe.hpp"

namespace tesmari::daemon::proxy {
namespace {

using engine::recipe::BackendKind;
using engine::recipe::Recipe;
using test_support::make_recipe;

Recipe thinking(std::vector<test_support::RecipeArg> args = {}) {
  Recipe recipe = make_recipe(BackendKind::Vllm, std::move(args));
  recipe.caps = {"reasoning"};
  return recipe;
}

Recipe thoughtless(std::vector<test_support::RecipeArg> args = {}) {
  Recipe recipe = make_recipe(BackendKind::Vllm, std::move(args));
  recipe.caps = {"no-thinking"};
  return recipe;
}

std::string rewritten(std::string_view body, const Recipe& requested, const Recipe& running) {
  return apply_thinking_kwargs(body, requested, running_recipe_facts(running))
      .value_or("<unchanged>");
}

TEST(ApplyThinkingKwargs, ServedNameAndThinkingSwitchGiveACompactSortedBody) {
  Recipe running = thoughtless({{"served-model-name", std::string("srv")}});
  EXPECT_EQ(
      rewritten(R"({"z":1,"model":"fake","a":{"d":1,"c":2}})", running, running),
      R"({"a":{"c":2,"d":1},"chat_template_kwargs":{"enable_thinking":false},"model":"srv","z":1})");
}

TEST(ApplyThinkingKwargs, ThinkingSwitchAndEffortByRecipePair) {
  struct Case {
    const char* label;
    Recipe requested;
    Recipe running;
    const char* body;
    const char* expected;
  };
  const Case cases[] = {
      {"requested thoughtless: off, effort none", thoughtless(), thinking(),
       R"({"reasoning_effort":"high"})",
       R"({"chat_template_kwargs":{"enable_thinking":false},"reasoning_effort":"none"})"},
      {"effort of another type becomes none", thoughtless(), thoughtless(),
       R"({"chat_template_kwargs":{"enable_thinking":true},"reasoning_effort":3})",
       R"({"chat_template_kwargs":{"enable_thinking":true},"reasoning_effort":"none"})"},
      {"requested thinks, running does not: on", thinking(), thoughtless(),
       R"({"reasoning_effort":"high"})",
       R"({"chat_template_kwargs":{"enable_thinking":true},"reasoning_effort":"high"})"},
      {"both think: nothing", thinking(), thinking(), R"({"messages":[]})", "<unchanged>"},
      {"the client's switch wins", thoughtless(), thoughtless(),
       R"({"chat_template_kwargs":{"enable_thinking":true},"reasoning_effort":"none"})",
       "<unchanged>"},
      {"kwargs of another type stay", thoughtless(), thoughtless(),
       R"({"chat_template_kwargs":"x"})", "<unchanged>"},
      {"no model is added, an equal one is kept", thinking(), thinking(),
       R"({"model":"org/plain", "x": 1})", "<unchanged>"},
      {"a model of another type is kept", thinking(), thinking(), R"({"model":7})", "<unchanged>"},
      {"not JSON", thoughtless(), thoughtless(), "model=x", "<unchanged>"},
      {"an array", thoughtless(), thoughtless(), "[1]", "<unchanged>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rewritten(c.body, c.requested, c.running), c.expected) << c.label;
  }
}

TEST(ApplyThinkingKwargs, RecipeTemplateArgumentsFillWhatTheClientLeftOpen) {
  const Recipe requested =
      thinking({{"default-chat-template-kwargs", std::string(R"({"a":"default","b":"default"})")},
                {"chat-template-kwargs", std::string(R"({"a":"recipe","c":1})")}});
  EXPECT_EQ(rewritten(R"({"chat_template_kwargs":{"c":"client"}})", requested, thinking()),
            R"({"chat_template_kwargs":{"a":"recipe","b":"default","c":"client"}})");

  // An argument that is no JSON object is ignored; an empty one changes nothing alone,
  // but the kwargs object a change created stays even when empty.
  const Recipe ignored = thinking({{"chat-template-kwargs", std::string("[1]")},
                                   {"default-chat-template-kwargs", std::string("{}")}});
  EXPECT_EQ(rewritten(R"({"x":1})", ignored, thinking()), "<unchanged>");
  Recipe renamed = thinking({{"served-model-name", std::string("srv")}});
  EXPECT_EQ(rewritten(R"({"model":"m"})", thinking({{"chat-template-kwargs", std::string("{}")}}),
                      renamed),
            R"({"chat_template_kwargs":{},"model":"srv"})");
}

TEST(ApplyThinkingKwargs, ARecipeArgumentNestedTooDeepIsIgnored) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  std::string deep_object;
  for (int level = 0; level < 100'000; ++level) deep_object += "{\"k\":";
  deep_object += "1" + std::string(100'000, '}');
  const Recipe requested =
      thinking({{"chat-template-kwargs", deep_object}, {"default-chat-template-kwargs", deep}});
  EXPECT_EQ(rewritten(R"({"x":1})", requested, thinking()), "<unchanged>");
}

// The rewrite of a body read in place sets member texts; of a parsed body, it changes the
// document. Both must send the same bytes and read the same afterwards.
TEST(ApplyThinkingKwargs, InPlaceAndOnTheDocumentTheBodyBecomesTheSame) {
  const std::string bodies[] = {
      R"({"model":"bench","stream":false,"messages":[{"role":"user","content":"hi"}]})",
      " \n{ \"z\" : 1 ,\t\"model\" : \"fake\" , \"a\" : { \"d\" : 1 , \"c\" : [ 2 , { \"y\" : null "
      ", \"x\" : true } ] } }\r\n",
      R"({"model":"a","model":"srv","chat_template_kwargs":{"x":1},"chat_template_kwargs":{"enable_thinking":true}})",
      R"({"mod\u0065l":"f\u00e9e","chat_template_kwargs":{"enable\u005fthinking":1},"s":"t\there \"q\" \\ \/ \u0001 \ud83d\ude00"})",
      R"({"model":"модель","text":"日本語 😀","é":{"ü":[1,2]},"B":2,"b":1})",
      R"({"chat_template_kwargs":[1],"reasoning_effort":"high","model":"srv"})",
      R"({"reasoning_effort":"none","chat_template_kwargs":{"b":2,"a":{"d":1,"c":0}}})",
      R"({"reasoning_effort":null,"chat_template_kwargs":null})",
      R"({"reasoning_effort":"no\u006ee","model":"sr\u0076"})",
      R"({"n":-0,"f":1.50,"e":1E3,"big":123456789012345678901234,"model":7})",
      R"({"a":{},"b":[],"c":"","model":""})",
      R"({"messages":[{"role":"user","content":[{"type":"video_url","video_url":{"url":"u"}}]}],"model":"x"})",
      R"({"text":"\"video_url\" and \"enable_thinking\"","max_tokens":5})",
      "{}",
      "[1,2]",
      "not json",
  };
  const Recipe thoughtless_srv = thoughtless({{"served-model-name", std::string("srv")}});
  const Recipe thinking_srv = thinking({{"served-model-name", std::string("srv")}});
  const Recipe escaped_name = thinking({{"served-model-name", std::string("s\"rv/\xC3\xA9\n")}});
  const Recipe not_utf8_name = thoughtless({{"served-model-name", std::string("s\xFFrv")}});
  const Recipe with_kwargs = thoughtless(
      {{"chat-template-kwargs", std::string(R"({"a":"recipe","c":1,"enable_thinking":true})")},
       {"default-chat-template-kwargs", std::string(R"({"b":[1,{"z":2,"y":1.0}],"a":"d"})")}});
  const Recipe empty_kwargs = thinking({{"chat-template-kwargs", std::string("{}")}});
  struct Pair {
    const char* label;
    const Recipe& requested;
    const Recipe& running;
  };
  const Pair pairs[] = {
      {"thoughtless, renamed", thoughtless_srv, thoughtless_srv},
      {"thinking on a thoughtless one", thinking_srv, thoughtless_srv},
      {"both thinking", thinking_srv, thinking_srv},
      {"a name to escape", escaped_name, escaped_name},
      {"a name that is not UTF-8", not_utf8_name, not_utf8_name},
      {"recipe kwargs", with_kwargs, thinking_srv},
      {"empty recipe kwargs", empty_kwargs, thinking_srv},
  };
  const std::string_view words[] = {
      "video_url", "enable_thinking", "none", "srv", "model", "a", ":", ""};
  for (const BackendKind kind : {BackendKind::Vllm, BackendKind::MlxVlm}) {
    for (const Pair& pair : pairs) {
      ProxyTarget target;
      target.backend = kind;
      target.context = 8192;
      target.running = running_recipe_facts(pair.running);
      for (const std::string& text : bodies) {
        SCOPED_TRACE(testing::Message()
                     << pair.label << ", kind " << static_cast<int>(kind) << ", body " << text);
        RequestBody parsed(text);
        parsed.document();
        rewrite_body(parsed, &pair.requested, target);
        RequestBody in_place(text);
        rewrite_body(in_place, &pair.requested, target);
        for (const std::string_view word : words) {
          EXPECT_EQ(in_place.mentions(word), parsed.mentions(word)) << word;
        }
        RequestBody read_after(text);
        rewrite_body(read_after, &pair.requested, target);
        read_after.document();
        const std::string sent = parsed.take_text();
        EXPECT_EQ(in_place.take_text(), sent);
        EXPECT_EQ(read_after.take_text(), sent);
        EXPECT_EQ(read_after.take_document(), parsed.take_document());
      }
    }
  }
}

TEST(ApplyThinkingKwargs, InPlaceABodyThatChangesOnlyByMembersKeepsTheRestAsWritten) {
  const Recipe running = thoughtless({{"served-model-name", std::string("srv")}});
  ProxyTarget target;
  target.backend = BackendKind::Vllm;
  target.running = running_recipe_facts(running);
  RequestBody body(
      R"({"model":"bench","stream":false,"messages":[{"role":"user","content":"hi"}]})");
  rewrite_body(body, &running, target);
  EXPECT_EQ(body.take_text(),
            R"({"chat_template_kwargs":{"enable_thinking":false},)"
            R"("messages":[{"content":"hi","role":"user"}],"model":"srv","stream":false})");
}

}  // namespace
}  // namespace tesmari::daemon::proxy
