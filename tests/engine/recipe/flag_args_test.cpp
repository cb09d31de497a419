#include "engine/recipe/flag_args.hpp"

#include <gtest/gtest.h>

namespace tesmari::engine::recipe {
namespace {

TEST(ParseFlagValue, TypesIntegersFloatsAndStrings) {
  const std::pair<std::string_view, TomlValue> cases[] = {
      {"8000", std::int64_t{8000}},
      {"-1", std::int64_t{-1}},
      {"+5", std::int64_t{5}},
      {"007", std::int64_t{7}},
      {"-0", std::int64_t{0}},
      {"9223372036854775807", std::int64_t{9223372036854775807}},
      {"-9223372036854775808", std::int64_t{-9223372036854775807 - 1}},
      {"0.85", 0.85},
      {".5", 0.5},
      {"+.5", 0.5},
      {"-2.5e-3", -0.0025},
      {"1.25E+1", 12.5},
      // A whole number written with a point stays as written: a recipe would write the
      // Float 1.0 as the Integer 1.
      {"1.0", std::string("1.0")},
      {"1.", std::string("1.")},
      {"1.5E+2", std::string("1.5E+2")},
      {"1.e2", std::string("1.e2")},
      {"-0.0", std::string("-0.0")},
      // Everything else is text, unchanged.
      {"9223372036854775808", std::string("9223372036854775808")},
      {"99999999999999999999", std::string("99999999999999999999")},
      {"1e-3", std::string("1e-3")},
      {"1e5", std::string("1e5")},
      {"inf", std::string("inf")},
      {"nan", std::string("nan")},
      {"1.2.3", std::string("1.2.3")},
      {".", std::string(".")},
      {"-.", std::string("-.")},
      {"1.5e", std::string("1.5e")},
      {"0x10", std::string("0x10")},
      {"0x1.8p1", std::string("0x1.8p1")},
      {" 5", std::string(" 5")},
      {"5 ", std::string("5 ")},
      {"+", std::string("+")},
      {"-", std::string("-")},
      {"+-5", std::string("+-5")},
      {"++5", std::string("++5")},
      {"1.0e999", std::string("1.0e999")},
      {"true", std::string("true")},
      {"", std::string()},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_flag_value(text), value);
  }
}

TEST(CollectFlagArgs, PairsFlagsWithTypedValues) {
  const ArgMap args = collect_flag_args(
      {"--port", "8000", "--trust-remote-code", "--served-model-name", "m", "-tp", "2"});
  const ArgMap expected = {{"port", std::int64_t{8000}},
                           {"trust-remote-code", true},
                           {"served-model-name", std::string("m")}};
  EXPECT_EQ(args, expected);
  EXPECT_EQ(args.begin()->first, "port");
}

TEST(CollectFlagArgs, ARepeatedFlagKeepsItsFirstPosition) {
  const ArgMap args = collect_flag_args({"--a", "1", "--b", "--a", "2"});
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args.nth(0)->first, "a");
  EXPECT_EQ(args.nth(0)->second, TomlValue(std::int64_t{2}));
  EXPECT_EQ(args.nth(1)->first, "b");
  EXPECT_EQ(args.nth(1)->second, TomlValue(true));
}

TEST(CollectFlagArgs, HandlesEdgeWords) {
  // A negative number after a flag is its value, as a shell passes it; another word
  // beginning with "-" is not; an empty word is a value; "--" alone names the empty
  // name; "--flag=value" is the flag with that value, whatever it holds.
  const ArgMap args =
      collect_flag_args({"--x", "-1", "--f", "-0.5", "--g", "-tp", "--y", "", "--", "v",
                         "--max-model-len=4096", "-", "--z", "--e=", "--o=--p", "--n=-1.0"});
  const std::vector<std::pair<std::string, TomlValue>> expected = {
      {"x", std::int64_t{-1}},
      {"f", -0.5},
      {"g", true},
      {"y", std::string()},
      {"", std::string("v")},
      {"max-model-len", std::int64_t{4096}},
      {"z", true},
      {"e", std::string()},
      {"o", std::string("--p")},
      {"n", std::string("-1.0")}};
  EXPECT_EQ((std::vector<std::pair<std::string, TomlValue>>(args.begin(), args.end())), expected);
}

}  // namespace
}  // namespace tesmari::engine::recipe
