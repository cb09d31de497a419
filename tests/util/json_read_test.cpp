#include "util/json_read.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace tesmari::util {
namespace {

using nlohmann::json;

TEST(JsonRead, CountsOnlyIntegersWrittenAsIntegers) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> u64;
    std::optional<std::int64_t> i64;
  };
  const Case cases[] = {
      {"0", 0, 0},
      {"4096", 4096, 4096},
      {"18446744073709551615", UINT64_MAX, std::nullopt},
      {"9223372036854775808", 9223372036854775808u, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},  // too large: read as a float
      {"-1", std::nullopt, -1},
      {"-9223372036854775808", std::nullopt, INT64_MIN},
      {"4096.0", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"\"7\"", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = parse_json(c.text);
    ASSERT_TRUE(value);
    EXPECT_EQ(json_u64(*value), c.u64);
    EXPECT_EQ(json_i64(*value), c.i64);
  }
}

TEST(JsonRead, FindsMembersOnlyInObjects) {
  const json document = json::parse(R"({"a": null, "s": "text", "n": 1})");
  ASSERT_NE(find_member(document, "a"), nullptr);  // a member holding null is present
  EXPECT_EQ(find_member(document, "b"), nullptr);
  EXPECT_EQ(find_member(json::parse("[1]"), "0"), nullptr);
  ASSERT_NE(find_string_member(document, "s"), nullptr);
  EXPECT_EQ(*find_string_member(document, "s"), "text");
  EXPECT_EQ(find_string_member(document, "n"), nullptr);
  EXPECT_FALSE(parse_json("{\"a\": 1,}"));
  EXPECT_FALSE(parse_json(""));
}

}  // namespace
}  // namespace tesmari::util
