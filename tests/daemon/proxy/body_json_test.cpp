#include "daemon/proxy/body_json.hpp"

#include <gtest/gtest.h>

namespace tesmari::daemon::proxy {
namespace {

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ParseBodyJson, RefusesWhatIsNotJson) {
  for (const std::string_view body : {"", "  ", "hello", "{\"a\":", "{} {}", "{\"a\":1,}"}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(parse_body_json(body));
  }
  EXPECT_EQ(parse_body_json(" {\"a\": [1, \"x\"]}\n"), (nlohmann::json{{"a", {1, "x"}}}));
}

TEST(ParseBodyJson, CountsNestingBeyondTheLimitAsNotJson) {
  EXPECT_TRUE(parse_body_json(nested_arrays(kMaxBodyJsonDepth)));
  EXPECT_FALSE(parse_body_json(nested_arrays(kMaxBodyJsonDepth + 1)));
  EXPECT_FALSE(parse_body_json("{\"a\":" + nested_arrays(kMaxBodyJsonDepth) + "}"));
  // Brackets inside strings, escaped quotes included, are text.
  const std::string text = "\"\\\"" + std::string(200, '[') + "\"";
  EXPECT_TRUE(parse_body_json("[" + text + "]"));
  EXPECT_TRUE(parse_body_json("{\"x\":[" + text + "]," +
                              "\"y\":" + nested_arrays(kMaxBodyJsonDepth - 1) + "}"));
}

TEST(SerializeBody, WritesCompactTextWithMembersInKeyOrder) {
  const auto body = parse_body_json(R"({"z": 1, "a": {"d": 1, "c": [true, null]}})");
  ASSERT_TRUE(body);
  EXPECT_EQ(serialize_body(*body), R"({"a":{"c":[true,null],"d":1},"z":1})");
  EXPECT_FALSE(serialize_body(nlohmann::json("bad \xFF byte")));
}

}  // namespace
}  // namespace tesmari::daemon::proxy
