/*
 * Checks that closest_command offers a known command for a likely typo and nothing for a word
 * unlike them all.
 */
#include "main/command_suggestion.hpp"

#include <gtest/gtest.h>

namespace tesmari::main {
namespace {

const std::vector<std::string> kWords = {"serve", "run", "models", "ps", "status", "stop", "rm"};

TEST(CommandSuggestion, SuggestsLikelyTypos) {
  EXPECT_EQ(closest_command("mdoels", kWords), "models");  // swapped letters
  EXPECT_EQ(closest_command("sever", kWords), "serve");
  EXPECT_EQ(closest_command("stat", kWords), "status");
  // "rn" is one letter away from both "run" and "rm", so the order of kWords matters here.
  EXPECT_EQ(closest_command("rn", kWords), "run");  // first of equally close
}

TEST(CommandSuggestion, StaysQuietForUnrelatedWords) {
  EXPECT_EQ(closest_command("zzzzzz", kWords), std::nullopt);
  EXPECT_EQ(closest_command("xy", kWords), std::nullopt);
  // An empty list gives no suggestion.
  EXPECT_EQ(closest_command("anything", {}), std::nullopt);
}

}  // namespace
}  // namespace tesmari::main
