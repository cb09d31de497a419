/*
 * Compares expand_tilde and canonical_model_path with tables of input and expected text. Both
 * tests set HOME first, so the expected paths do not depend on the machine.
 */
#include "engine/recipe/model_path.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace tesmari::engine::recipe {
namespace {

using test_support::ScopedEnv;

// Only the tilde itself is replaced: "~\m" keeps its backslash, and "~~" stays whole because no
// separator follows the first tilde.
TEST(ExpandTilde, ReplacesOnlyALeadingTildeOfTheUser) {
  ScopedEnv home("HOME", "/home/ana");
  const std::pair<const char*, const char*> cases[] = {
      {"~", "/home/ana"},
      {"~/m", "/home/ana/m"},
      {"~\\m", "/home/ana\\m"},
      {"~user/m", "~user/m"},
      {"a/~/m", "a/~/m"},
      {"~~", "~~"},
      {"", ""},
  };
  for (const auto& [text, expanded] : cases) EXPECT_EQ(expand_tilde(text), expanded) << text;
}

// A ".." with nothing left to cancel is dropped, so "a/../../b" gives "b" and "/../x" stays
// absolute.
TEST(CanonicalModelPath, NormalisesSeparatorsAndDots) {
  ScopedEnv home("HOME", "/home/ana");
  const std::pair<const char*, const char*> cases[] = {
      {"org/repo", "org/repo"},
      {"org\\repo", "org/repo"},
      {"~/m/../x.gguf", "/home/ana/x.gguf"},
      {"a/./b", "a/b"},
      {"../a", "a"},
      {"a/../../b", "b"},
      {"/../x", "/x"},
      {"/models//Qwen/", "/models/Qwen"},
      {"Org/Repo", "Org/Repo"},
      {"a/..", ""},
  };
  for (const auto& [model, canonical] : cases) {
    EXPECT_EQ(canonical_model_path(model), canonical) << model;
  }
}

}  // namespace
}  // namespace tesmari::engine::recipe
