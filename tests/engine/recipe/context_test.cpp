/*
 * Checks how a recipe's context size is found, first as one total and then as the share of each
 * slot. The total comes from the recipe's arguments, with ollama's environment variable or dunel's
 * JSON file as a fallback for that kind alone. The share uses keys chosen by kind, and for
 * llama.cpp it also needs a division by the number of parallel slots. Throughout, std::nullopt
 * means that no usable number was found, which is distinct from zero or a negative number.
 */
#include "engine/recipe/context.hpp"

#include <gtest/gtest.h>

#include "support/make_recipe.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tesmari::engine::recipe {
namespace {

using test_support::make_recipe;
using test_support::ScopedEnv;
using test_support::TempDir;

TEST(ContextLength, TakesTheFirstIntegerOfTheContextKeys) {
  EXPECT_EQ(context_length(make_recipe(BackendKind::Vllm, {{"context", 8192}})), 8192);
  // Text and floats are passed over, whatever their value; a negative Integer decides.
  EXPECT_EQ(
      context_length(make_recipe(
          BackendKind::Vllm, {{"context", "8192"}, {"max-model-len", 2.0}, {"max-seq-len", 4096}})),
      4096);
  // The order of the keys known to context_length decides, not their order in the recipe: "c" wins
  // although "max-seq-len" was given first.
  EXPECT_EQ(context_length(make_recipe(BackendKind::Vllm, {{"max-seq-len", 4096}, {"c", -1}})), -1);
  EXPECT_EQ(context_length(make_recipe(BackendKind::Vllm, {{"Context", 8192}})), std::nullopt);
}

TEST(ContextLength, ReadsOllamasEnvironmentOnlyForOllama) {
  auto ollama = make_recipe(BackendKind::Ollama);
  // The blanks show that the variable is trimmed before it is read as an integer.
  ollama.env["OLLAMA_CONTEXT_LENGTH"] = " 32768 ";
  EXPECT_EQ(context_length(ollama), 32768);
  EXPECT_EQ(context_per_slot(ollama), 32768);
  // An argument outranks the environment, so 2048 replaces 32768 as the total.
  ollama.args.insert({"ctx-size", std::int64_t{2048}});
  EXPECT_EQ(context_length(ollama), 2048);

  auto vllm = make_recipe(BackendKind::Vllm);
  vllm.env["OLLAMA_CONTEXT_LENGTH"] = "32768";
  EXPECT_EQ(context_length(vllm), std::nullopt);
}

TEST(ContextPerSlot, DividesLlamaCppContextOnlyWhenItDividesEvenly) {
  // 16384 over 4 slots gives 4096 each, but over 3 slots it leaves a remainder and gives nothing
  // rather than a rounded size. A missing, zero, negative or text "parallel" also gives nothing;
  // it is not taken as one slot. The sign of the context is kept, so -16384 gives -4096.
  // "max-model-len" is no llama.cpp key here, even though "parallel" is valid beside it.
  const struct {
    std::vector<test_support::RecipeArg> args;
    std::optional<std::int64_t> per_slot;
  } cases[] = {
      {{{"ctx-size", 16384}, {"parallel", 4}}, 4096},
      {{{"c", 16384}, {"parallel", 4}}, 4096},
      {{{"ctx-size", -16384}, {"parallel", 4}}, -4096},
      {{{"ctx-size", 16384}, {"parallel", 3}}, std::nullopt},
      {{{"ctx-size", 16384}}, std::nullopt},
      {{{"ctx-size", 16384}, {"parallel", 0}}, std::nullopt},
      {{{"ctx-size", 16384}, {"parallel", -2}}, std::nullopt},
      {{{"ctx-size", 16384}, {"parallel", "4"}}, std::nullopt},
      {{{"max-model-len", 16384}, {"parallel", 4}}, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(context_per_slot(make_recipe(BackendKind::LlamaCpp, cases[i].args)),
              cases[i].per_slot);
  }
}

TEST(ContextPerSlot, ReadsEachKindsOwnKeys) {
  // Every key has a different value, so the number returned tells which key was read.
  const std::vector<test_support::RecipeArg> every_key = {{"max-model-len", 1},
                                                          {"context-length", 2},
                                                          {"max-kv-size", 3},
                                                          {"max-seq-len-override", 4},
                                                          {"max-context", 5},
                                                          {"max-seq-len", 6},
                                                          {"ctx-size", 7},
                                                          {"context", 8},
                                                          {"c", 9}};
  // The kinds that expect std::nullopt ignore all nine keys, so a context argument has no effect
  // on their share.
  const std::pair<BackendKind, std::optional<std::int64_t>> cases[] = {
      {BackendKind::Vllm, 1},
      {BackendKind::VllmDocker, 1},
      {BackendKind::SgLang, 2},
      {BackendKind::MlxVlm, 3},
      {BackendKind::Velquarin, 4},
      {BackendKind::Tavolune, 5},
      {BackendKind::ExLlama, 6},
      {BackendKind::Lms, 2},
      {BackendKind::Dunel, 8},
      {BackendKind::Ollama, 8},
      {BackendKind::OpenVino, std::nullopt},
      {BackendKind::AceStep, std::nullopt},
      {BackendKind::TrtLlm, std::nullopt},
      {BackendKind::UnslothStudio, std::nullopt},
      {BackendKind::Kelvorn, std::nullopt},
  };
  for (const auto& [kind, per_slot] : cases) {
    // The kind is traced as its enum number, since the table holds no text for it.
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_EQ(context_per_slot(make_recipe(kind, every_key)), per_slot);
  }
  // Lms falls back to "c" when "context-length" is absent, and passes over "max-model-len".
  EXPECT_EQ(context_per_slot(make_recipe(BackendKind::Lms, {{"c", 9}, {"max-model-len", 1}})), 9);
  // A text value does not stop the search: "6" is skipped and the next key of this kind supplies
  // 1.
  EXPECT_EQ(context_per_slot(
                make_recipe(BackendKind::ExLlama, {{"max-seq-len", "6"}, {"max-model-len", 1}})),
            1);
}

class DunelConfigTest : public ::testing::Test {
 protected:
  // A dunel recipe whose "config" names a file holding `json`.
  Recipe with_config(std::string_view json) const {
    // Each call writes the same dunel.json, so a recipe must be checked before the next one is
    // made.
    return make_recipe(BackendKind::Dunel, {{"config", dir_.write("dunel.json", json).string()}});
  }

  TempDir dir_;
};

TEST_F(DunelConfigTest, ReadsTheFirstPositiveContextMember) {
  // Unlike recipe arguments, members of the file must be positive to count: 0 and -5 are skipped
  // and the search goes on. "max_tokens" ranks behind the context members, hence 2048 rather than
  // 100 in the second row. The "args" list is a later fallback and takes numbers as well as
  // decimal text, with a plus sign allowed but no leading blank. 9223372036854775808 is one past
  // the largest signed 64-bit integer, so it yields nothing.
  const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
      {R"({"max_context": 0, "context": 4096})", 4096},
      {R"({"max_tokens": 100, "context_length": 2048})", 2048},
      {R"({"context": 4096.0, "max-context": -5, "max_tokens": 100})", 100},
      {R"({"context": "4096"})", std::nullopt},
      {R"({"context": 9223372036854775808})", std::nullopt},
      {R"({"args": ["--ctx-size", "8192"]})", 8192},
      {R"({"context": 0, "args": ["-m", "x", "--context", 512]})", 512},
      {R"({"args": ["--context-length", "+512"]})", 512},
      {R"({"args": ["--max-context", " 512"]})", std::nullopt},
      {R"({"args": ["--context", 0, "--ctx-size", "64"]})", 64},
      // The value after a flag is never read as a flag itself.
      {R"({"args": ["--ctx-size", "--context", "512"]})", std::nullopt},
      {R"({"args": ["--context"]})", std::nullopt},
      {R"({"args": "--context 512"})", std::nullopt},
      {R"([{"context": 4096}])", std::nullopt},
      {R"({"context": 4096)", std::nullopt},
  };
  for (const auto& [json, context] : cases) {
    SCOPED_TRACE(json);
    const Recipe recipe = with_config(json);
    // Without context arguments in the recipe, all three functions must agree on what the file
    // says.
    EXPECT_EQ(context_from_json_config(recipe), context);
    EXPECT_EQ(context_length(recipe), context);
    EXPECT_EQ(context_per_slot(recipe), context);
  }
}

TEST_F(DunelConfigTest, NeedsARegularFileNamedByText) {
  // Points "~" at the temporary folder, so that the paths below resolve to the files written here.
  ScopedEnv home("HOME", dir_.path().string());
  dir_.write("cfg.json", R"({"context": 4096})");
  // A folder with a .json name exists but is not a regular file, so it must be treated like an
  // absent one.
  dir_.make_dir("folder.json");
  EXPECT_EQ(context_from_json_config(make_recipe(BackendKind::Dunel, {{"config", "~/cfg.json"}})),
            4096);
  for (const char* missing : {"~/folder.json", "~/absent.json", ""}) {
    EXPECT_EQ(context_from_json_config(make_recipe(BackendKind::Dunel, {{"config", missing}})),
              std::nullopt)
        << missing;
  }
  EXPECT_EQ(context_from_json_config(make_recipe(BackendKind::Dunel, {{"config", 1}})),
            std::nullopt);
  // Arguments come before the file for dunel, and the file counts for no other kind.
  const auto path = (dir_ / "cfg.json").string();
  EXPECT_EQ(context_length(make_recipe(BackendKind::Dunel, {{"config", path}, {"c", 8}})), 8);
  EXPECT_EQ(context_length(make_recipe(BackendKind::Vllm, {{"config", path}})), std::nullopt);
}

}  // namespace
}  // namespace tesmari::engine::recipe
