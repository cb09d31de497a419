/*
 * Checks how a model name with the hf.co/ prefix is split into a repository and an optional tag.
 */
#include "engine/recipe/hf_ref.hpp"

#include <gtest/gtest.h>

namespace tesmari::engine::recipe {
namespace {

TEST(ParseHfRef, SplitsRepositoryAndTag) {
  // The last colon splits, so "a:b:c" has the tag "c"; without an organisation, "repo:tag" stays
  // whole.
  const std::pair<const char*, std::optional<HfRef>> cases[] = {
      {"hf.co/org/repo:Q4_K_M", HfRef{"org/repo", "Q4_K_M"}},
      {"hf.co/org/repo", HfRef{"org/repo", std::nullopt}},
      {"hf.co/repo:tag", HfRef{"repo:tag", std::nullopt}},
      {"hf.co/org/repo:", HfRef{"org/repo", ""}},
      {"hf.co/org/a:b:c", HfRef{"org/a:b", "c"}},
      {"org/repo", std::nullopt},
      {"HF.CO/org/repo", std::nullopt},
  };
  for (const auto& [model, ref] : cases) EXPECT_EQ(parse_hf_ref(model), ref) << model;
}

}  // namespace
}  // namespace tesmari::engine::recipe
