/*
 * Checks the JSON helpers from parsing to lookup: parse_json gives a value or nothing, and the
 * accessors then read integers and members from it without converting between kinds. Malformed
 * text, too deep nesting and NUL bytes must all be refused at the parse. An optional filter takes
 * part in the parse and can leave members out.
 */
#include "util/json_read.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tesmari::util {
namespace {

using nlohmann::json;

TEST(JsonRead, CountsOnlyIntegersWrittenAsIntegers) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> u64;
    std::optional<std::int64_t> i64;
  };
  // An empty optional means the accessor refuses the value. 9223372036854775808 is INT64_MAX + 1,
  // so it fits only the unsigned reader, while 4096.0 and 1e3 are refused by both although they
  // are whole numbers.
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

TEST(JsonRead, RefusesNestingBeyondTheLimitWithoutRecursing) {
  const auto nested = [](std::size_t depth, char open, char close) {
    // Depth 2 with square brackets gives "[[]]", so the depth equals the number of open brackets
    // at the middle.
    return std::string(depth, open) + std::string(depth, close);
  };
  // The limit is inclusive: exactly kMaxJsonDepth levels parse, one more does not.
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth, '[', ']')));
  EXPECT_FALSE(parse_json(nested(kMaxJsonDepth + 1, '[', ']')));
  // Far deeper than any stack holds when a value of that depth is copied or dumped.
  EXPECT_FALSE(parse_json(nested(100'000, '[', ']')));
  std::string objects;
  for (int level = 0; level < 100'000; ++level) objects += "{\"k\":";
  EXPECT_FALSE(parse_json(objects + "1" + std::string(100'000, '}')));
  // Brackets inside strings are text.
  EXPECT_TRUE(parse_json("[\"" + std::string(1000, '[') + "\"]"));
}

TEST(JsonRead, CountsATextWithANulByteAsNotJson) {
  using std::string_literals::operator""s;
  // The s suffix keeps the bytes after a NUL. A plain literal would end at the first one, and
  // "{\"a\":1}" by itself is valid JSON.
  for (const std::string& text : {"{\"model\":\"x\"}\0junk"s, "{\"a\":1}\0"s, "\0"s,
                                  "{\"a\":\"b\0c\"}"s}) {
    EXPECT_FALSE(parse_json(text)) << testing::PrintToString(text);
  }
}

TEST(JsonRead, AFilterSeesTheParseEventsAndMayDropValues) {
  const auto kept = parse_json(R"({"keep":1,"drop":2})",
                               [](int, json::parse_event_t event, json& parsed) {
                                 // Returning false at a key event discards that member with its
                                 // value; other events return true and keep what was parsed.
                                 return event != json::parse_event_t::key || parsed != "drop";
                               });
  EXPECT_EQ(kept, (json{{"keep", 1}}));
}

}  // namespace
}  // namespace tesmari::util
