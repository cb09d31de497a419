#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "cli/pick/alias_target.hpp"
#include "cli/pick/picker_keys.hpp"
#include "support/make_recipe.hpp"

namespace tesmari::cli::pick {
namespace {

using engine::recipe::BackendKind;
using engine::recipe::Recipe;

// Decodes the key that `input` starts with; `left` is how many bytes were not read.
struct Decoded {
  PickerKey key;
  std::size_t left;
};

Decoded decode(std::string input) {
  std::deque<unsigned char> bytes(input.begin(), input.end());
  const NextByte next = [&bytes]() -> std::optional<unsigned char> {
    if (bytes.empty()) return std::nullopt;  // the wait ran out
    const unsigned char byte = bytes.front();
    bytes.pop_front();
    return byte;
  };
  const unsigned char first = bytes.front();
  bytes.pop_front();
  const PickerKey key = decode_key(first, next);
  return {key, bytes.size()};
}

TEST(PickerKeys, DecodesTheKeyTable) {
  struct Case {
    std::string input;
    PickerKey key;
    std::size_t left = 0;
  };
  const std::vector<Case> cases = {
      {"\x03", PickerKey::Quit},
      {"q", PickerKey::Quit},
      {"Q", PickerKey::Quit},
      {"\r", PickerKey::Choose},
      {"\n", PickerKey::Choose},
      {"\x1b", PickerKey::Quit},
      {"\x1bx", PickerKey::Quit},
      {"\x1b[", PickerKey::None},
      {"\x1b[A", PickerKey::Up},
      {"\x1bOA", PickerKey::Up},
      {"\x1b[B", PickerKey::Down},
      {"\x1bOB", PickerKey::Down},
      {"\x1b[5~x", PickerKey::PageUp, 1},
      {"\x1b[6~", PickerKey::PageDown},
      {"\x1b[5", PickerKey::PageUp},
      {"\x1b[H", PickerKey::Home},
      {"\x1b[F", PickerKey::End},
      {"\x1b[C", PickerKey::None},
      {"\x1bOC", PickerKey::None},
      {"\x1bO", PickerKey::None},
      {"j", PickerKey::None},
      {"\x1b[Az", PickerKey::Up, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    const Decoded decoded = decode(c.input);
    EXPECT_EQ(decoded.key, c.key);
    EXPECT_EQ(decoded.left, c.left);
  }
}

TEST(PickerKeys, MovesStayWithinTheList) {
  struct Case {
    PickerKey key;
    std::size_t from, count, to;
  };
  const std::vector<Case> cases = {
      {PickerKey::Up, 0, 5, 0},       {PickerKey::Up, 3, 5, 2},
      {PickerKey::Down, 4, 5, 4},     {PickerKey::Down, 1, 5, 2},
      {PickerKey::PageDown, 2, 5, 4}, {PickerKey::PageDown, 2, 30, 12},
      {PickerKey::PageUp, 7, 30, 0},  {PickerKey::PageUp, 17, 30, 7},
      {PickerKey::Home, 17, 30, 0},   {PickerKey::End, 3, 30, 29},
      {PickerKey::None, 3, 30, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.key) << " from " << c.from);
    EXPECT_EQ(navigate(c.key, c.from, c.count), c.to);
  }
}

Recipe named(std::string name, std::string model) {
  Recipe recipe = test_support::make_recipe(BackendKind::Vllm);
  recipe.name = std::move(name);
  recipe.model = std::move(model);
  return recipe;
}

TEST(AliasTarget, IsTheFirstListedRecipeTheAliasCopies) {
  const std::vector<Recipe> loaded = {named("a", "m1"), named("b", "m2"), named("default", "m2"),
                                      named("c", "m2"), named("default", "m1")};
  const std::optional<Recipe> alias = find_alias(loaded);
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->model, "m2");

  const std::vector<Recipe> listed = without_alias(loaded);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].name, "a");
  EXPECT_EQ(listed[1].name, "b");
  EXPECT_EQ(listed[2].name, "c");

  EXPECT_EQ(alias_target(listed, alias), "b");
  EXPECT_EQ(alias_target(listed, std::nullopt), std::nullopt);
  EXPECT_EQ(alias_target(listed, named("default", "elsewhere")), std::nullopt);
  // The alias name is compared exactly.
  EXPECT_EQ(find_alias({named("Default", "m1")}), std::nullopt);
}

}  // namespace
}  // namespace tesmari::cli::pick
