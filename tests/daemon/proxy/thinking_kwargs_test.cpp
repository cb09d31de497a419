#include "daemon/proxy/thinking_kwargs.hpp"

#include <gtest/gtest.h>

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
  const Recipe requested = thinking(
      {{"chat-template-kwargs", deep_object}, {"default-chat-template-kwargs", deep}});
  EXPECT_EQ(rewritten(R"({"x":1})", requested, thinking()), "<unchanged>");
}

}  // namespace
}  // namespace tesmari::daemon::proxy
