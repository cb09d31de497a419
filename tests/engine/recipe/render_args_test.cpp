/*
 * Checks the command-line arguments that render_args makes from a recipe's ArgMap for different
 * back-end kinds. The helper render removes what the kind puts in front, so the tests compare only
 * what the map produced. Since whole lists are compared, the order of the flags counts as well as
 * their text. The cases cover booleans, text forms, skipped and renamed keys, and a rule that ties
 * two keys together.
 */
#include "engine/recipe/render_args.hpp"

#include <gtest/gtest.h>

#include "support/recipe_of.hpp"
#include "support/temp_home.hpp"

namespace tesmari::engine::recipe {
namespace {

using Args = std::vector<std::string>;

Args render(BackendKind kind, ArgMap args) {
  Args rendered = render_args(test_support::recipe_of(kind, "", std::move(args)));
  // Only the recipe's flags: drop the kind's leading arguments.
  const Args leading = render_args(test_support::recipe_of(kind, ""));
  // The cut goes by count alone: it relies on the leading arguments coming first and on their
  // number not changing when the recipe has arguments of its own.
  rendered.erase(rendered.begin(), rendered.begin() + static_cast<std::ptrdiff_t>(leading.size()));
  return rendered;
}

// Vllm writes true as a bare flag and leaves false out. LlamaCpp does the same except for
// flash-attn, which takes "on" or "off", so there a false must still be written. ExLlama puts True
// or False after every flag.
TEST(RenderArgs, BooleansDropFalseExceptWhereTheBackEndWantsAWord) {
  const ArgMap flags = {{"flash-attn", true}, {"off", false}, {"on", true}};
  const ArgMap flags_off = {{"flash-attn", false}};
  EXPECT_EQ(render(BackendKind::Vllm, flags), (Args{"--flash-attn", "--on"}));
  EXPECT_EQ(render(BackendKind::Vllm, flags_off), Args{});
  EXPECT_EQ(render(BackendKind::LlamaCpp, flags), (Args{"--flash-attn", "on", "--on"}));
  EXPECT_EQ(render(BackendKind::LlamaCpp, flags_off), (Args{"--flash-attn", "off"}));
  EXPECT_EQ(render(BackendKind::ExLlama, flags),
            (Args{"--flash-attn", "True", "--off", "False", "--on", "True"}));
}

// Each value is one element of the list, so "a b" needs no quotes. The empty text keeps its
// element too; without it, --quoted would follow --empty directly and could be taken for its
// value. Only a leading "~" is expanded.
TEST(RenderArgs, NumbersAndTextsTakeTheirTextForm) {
  test_support::TempHome home;
  const ArgMap args = {{"n", std::int64_t{-3}},
                       {"f", 0.90},
                       {"g", 1.0},
                       {"path", std::string("~/x")},
                       {"empty", std::string()},
                       {"quoted", std::string("a b")},
                       {"mid", std::string("a/~/b")}};
  EXPECT_EQ(render(BackendKind::Kelvorn, args),
            (Args{"--n", "-3", "--f", "0.9", "--g", "1", "--path", home.text() + "/x", "--empty",
                  "", "--quoted", "a b", "--mid", "a/~/b"}));
}

// The two prune settings vanish from all the expected lists, whether spelt with hyphens or
// underscores, while the plain "prune" is an ordinary flag.
TEST(RenderArgs, SkipsTheDaemonsOwnKeysAndRenamesPerKind) {
  const ArgMap args = {{"prune-mm-after", std::int64_t{2}},
                       {"prune_images_and_videos_after", std::int64_t{2}},
                       {"prune", true},
                       {"served-model-name", std::string("chat")},
                       {"chat-template-kwargs", std::string("{}")},
                       {"default-chat-template-kwargs", std::string("{}")},
                       {"cuda-graph-bs", std::int64_t{8}},
                       {"cuda-graph-max-bs", std::int64_t{16}},
                       {"ctx-size", std::int64_t{1}},
                       {"context-length", std::int64_t{2}},
                       {"max-context", std::int64_t{3}}};
  struct Case {
    BackendKind kind;
    Args expected;
  };
  // Renaming does not merge keys: Vllm gets --default-chat-template-kwargs twice, and Dunel gets
  // --context three times with 1, 2 and 3 in map order. Lms puts --context-length before
  // --identifier although served-model-name comes earlier in the map, so its order is its own.
  const Case cases[] = {
      {BackendKind::Vllm,
       {"--prune", "--served-model-name", "chat", "--default-chat-template-kwargs", "{}",
        "--default-chat-template-kwargs", "{}", "--cuda-graph-bs", "8", "--cuda-graph-max-bs", "16",
        "--ctx-size", "1", "--context-length", "2", "--max-context", "3"}},
      {BackendKind::LlamaCpp,
       {"--prune", "--served-model-name", "chat", "--chat-template-kwargs", "{}",
        "--chat-template-kwargs", "{}", "--cuda-graph-bs", "8", "--cuda-graph-max-bs", "16",
        "--ctx-size", "1", "--context-length", "2", "--max-context", "3"}},
      {BackendKind::SgLang,
       {"--prune", "--served-model-name", "chat", "--default-chat-template-kwargs", "{}",
        "--default-chat-template-kwargs", "{}", "--cuda-graph-bs-decode", "8",
        "--cuda-graph-max-bs-decode", "16", "--ctx-size", "1", "--context-length", "2",
        "--max-context", "3"}},
      {BackendKind::UnslothStudio,
       {"--prune", "--chat-template-kwargs", "{}", "--default-chat-template-kwargs", "{}",
        "--cuda-graph-bs", "8", "--cuda-graph-max-bs", "16", "--ctx-size", "1", "--context-length",
        "2", "--max-context", "3"}},
      {BackendKind::Dunel,
       {"--prune", "--served-model-name", "chat", "--chat-template-kwargs", "{}",
        "--default-chat-template-kwargs", "{}", "--cuda-graph-bs", "8", "--cuda-graph-max-bs", "16",
        "--context", "1", "--context", "2", "--context", "3"}},
      {BackendKind::Ollama, {}},
      // lms renders only the options its model-load command takes over.
      {BackendKind::Lms, {"--context-length", "2", "--identifier", "chat"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render(c.kind, args), c.expected) << listing_word(c.kind);
  }
}

// With two integers, a max-tokens of 4096 against a max-kv-size of 4096 is dropped, wherever it
// stands in the map, and 4095 is kept. If either number is a float the rule does not apply, so
// 9000 against 4096.0 leaves both flags.
TEST(RenderArgs, MlxVlmDropsAnOutputLimitThatFillsTheKvCache) {
  struct Case {
    ArgMap args;
    Args expected;
  };
  const Case cases[] = {
      {{{"max-tokens", std::int64_t{4096}}, {"max-kv-size", std::int64_t{4096}}},
       {"--max-kv-size", "4096"}},
      {{{"max-kv-size", std::int64_t{4096}}, {"max-tokens", std::int64_t{4095}}},
       {"--max-kv-size", "4096", "--max-tokens", "4095"}},
      {{{"max-tokens", std::int64_t{9000}}, {"max-kv-size", 4096.0}},
       {"--max-tokens", "9000", "--max-kv-size", "4096"}},
      {{{"max-tokens", 9000.0}, {"max-kv-size", std::int64_t{4096}}},
       {"--max-tokens", "9000", "--max-kv-size", "4096"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render(BackendKind::MlxVlm, c.args), c.expected);
  }
  // The same pair for Vllm keeps both flags, as the rule belongs to MlxVlm.
  const ArgMap other_kind = {{"max-tokens", std::int64_t{4096}},
                             {"max-kv-size", std::int64_t{4096}}};
  EXPECT_EQ(render(BackendKind::Vllm, other_kind),
            (Args{"--max-tokens", "4096", "--max-kv-size", "4096"}));
}

}  // namespace
}  // namespace tesmari::engine::recipe
