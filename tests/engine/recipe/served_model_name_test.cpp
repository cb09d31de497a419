/*
 * Checks the name a recipe's server answers under and the shorter identity shown for a model given
 * as a path. The cases build recipes with make_recipe, whose model comes out as "org/plain" unless
 * a test replaces it, so that text in a result means no argument was used. The last check ties the
 * two together: model_identity starts from the served name when there is one.
 */
#include "engine/recipe/served_model_name.hpp"

#include <gtest/gtest.h>

#include "support/make_recipe.hpp"

namespace tesmari::engine::recipe {
namespace {

using test_support::make_recipe;

TEST(ServedModelName, TakesTheFirstNonBlankNameArgument) {
  // Two spaces count as blank, so the search moves on to "identifier".
  EXPECT_EQ(served_model_name(make_recipe(BackendKind::SgLang,
                                          {{"served-model-name", "  "}, {"identifier", "chat"}})),
            "chat");
  // Blankness is a test for skipping, not a trim: " id " comes back with its spaces.
  EXPECT_EQ(served_model_name(
                make_recipe(BackendKind::Vllm, {{"model-id", " id "}, {"served-model-name", 7}})),
            " id ");
  EXPECT_EQ(served_model_name(make_recipe(BackendKind::ExLlama,
                                          {{"served-model-name", "a"}, {"identifier", "b"}})),
            "a");
  EXPECT_EQ(served_model_name(make_recipe(BackendKind::Vllm, {{"served-model-name", ""}})),
            "org/plain");
}

TEST(ServedModelName, LmStudioAnswersUnderItsIdentifier) {
  // The same two arguments give "a" for ExLlama above; for Lms "identifier" outranks
  // "served-model-name", which still serves when it stands alone.
  EXPECT_EQ(served_model_name(
                make_recipe(BackendKind::Lms, {{"served-model-name", "a"}, {"identifier", "b"}})),
            "b");
  EXPECT_EQ(served_model_name(make_recipe(BackendKind::Lms, {{"served-model-name", "a"}})), "a");
}

TEST(ServedModelName, OtherKindsServeTheirModel) {
  for (const BackendKind kind : {BackendKind::LlamaCpp, BackendKind::Ollama, BackendKind::TrtLlm,
                                 BackendKind::MlxVlm, BackendKind::Dunel}) {
    EXPECT_EQ(served_model_name(make_recipe(kind, {{"served-model-name", "a"}})), "org/plain")
        << static_cast<int>(kind);
  }
}

TEST(ModelIdentity, ShortensPathsToTheirLastComponent) {
  // A leading "/", "./" or "~/" marks a path, so "org/name" and "C:\models\x.gguf" stay whole,
  // while a backslash inside a marked path does separate. Trailing "/" and "/." are passed over,
  // and a path whose last component is ".." is kept as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"./models/qwen.gguf", "qwen.gguf"},
      {"~/m/q", "q"},
      {"/opt/models/llama/", "llama"},
      {"/opt/models\\win.gguf", "win.gguf"},
      {"/opt/models/.", "models"},
      {".hidden", ".hidden"},
      {"/opt/..", "/opt/.."},
      {"/", "/"},
      {".", "."},
      {"org/name", "org/name"},
      {"C:\\models\\x.gguf", "C:\\models\\x.gguf"},
      {"", ""},
  };
  for (const auto& [model, identity] : cases) {
    auto recipe = make_recipe(BackendKind::LlamaCpp);
    recipe.model = model;
    EXPECT_EQ(model_identity(recipe), identity) << model;
  }
  EXPECT_EQ(model_identity(make_recipe(BackendKind::Vllm, {{"served-model-name", "./a/b"}})), "b");
}

}  // namespace
}  // namespace tesmari::engine::recipe
