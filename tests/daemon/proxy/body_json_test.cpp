#include "daemon/proxy/body_json.hpp"

#include <gtest/gtest.h>

#include "daemon/proxy/body_json_check.hpp"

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

// `depth` objects nested in each other's member "k", the innermost holding `inner`.
std::string nested_objects(std::size_t depth, std::string_view inner) {
  std::string text;
  for (std::size_t level = 0; level < depth; ++level) text += "{\"k\": ";
  return text + std::string(inner) + std::string(depth, '}');
}

// A body that nests too deep is told from one that is not JSON at all, however deep the
// fault lies: it is checked to its end, without recursion past the limit.
TEST(CheckBodyJson, TellsJsonBeyondTheNestingLimitFromTextThatIsNotJson) {
  using enum BodyJsonFault;
  const std::string deep = nested_arrays(kMaxBodyJsonDepth + 1);
  // Inside an array, the innermost of these objects is one level beyond the limit.
  const auto beyond = [](std::string_view inner) {
    return "[" + nested_objects(kMaxBodyJsonDepth, inner) + ", 2]";
  };
  const std::pair<std::string, std::optional<BodyJsonFault>> cases[] = {
      {nested_arrays(kMaxBodyJsonDepth), std::nullopt},
      {deep, TooDeep},
      {R"({"model": "r", "x": )" + nested_arrays(kMaxBodyJsonDepth) + "}", TooDeep},
      {beyond(R"([1, "x]", {}, [], {"a": null, "b": [{"c": -0}]}, 1e400])"), TooDeep},
      {nested_arrays(100'000), TooDeep},
      {std::string(kMaxBodyJsonDepth + 1, '['), NotJson},
      {deep + "]", NotJson},
      {deep + " x", NotJson},
      {"[" + deep + ",]", NotJson},
      {beyond("[1,]"), NotJson},
      {beyond("[1 2]"), NotJson},
      {beyond(R"({"a" 1})"), NotJson},
      {beyond(R"({"a": 1,})"), NotJson},
      {beyond(R"({"a": 1, 2})"), NotJson},
      {beyond("{1: 2}"), NotJson},
      {beyond("\"\xFF\""), NotJson},
      {beyond("01"), NotJson},
  };
  for (const auto& [body, fault] : cases) {
    SCOPED_TRACE(body.substr(0, 80));
    const auto checked = check_body_json(body);
    EXPECT_EQ(checked ? std::nullopt : std::optional(checked.error()), fault);
  }
}

TEST(SerializeBody, WritesCompactTextWithMembersInKeyOrder) {
  const auto body = parse_body_json(R"({"z": 1, "a": {"d": 1, "c": [true, null]}})");
  ASSERT_TRUE(body);
  EXPECT_EQ(serialize_body(*body), R"({"a":{"c":[true,null],"d":1},"z":1})");
  EXPECT_FALSE(serialize_body(nlohmann::json("bad \xFF byte")));
}

}  // namespace
}  // namespace tesmari::daemon::proxy
