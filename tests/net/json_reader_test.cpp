#include "net/json_reader.hpp"

#include <gtest/gtest.h>

namespace tesmari::net {
namespace {

std::expected<nlohmann::json, JsonError> read_document(std::string_view text) {
  JsonReader reader(text);
  auto value = reader.read_any();
  if (!value) return value;
  if (auto end = reader.finish(); !end) return std::unexpected(end.error());
  return value;
}

struct FaultCase {
  std::string text;
  JsonError::Kind kind;
  const char* message;
};

class JsonReaderFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(JsonReaderFault, NamesTheFirstFaultAndWhereItIs) {
  const FaultCase& c = GetParam();
  const auto read = read_document(c.text);
  ASSERT_FALSE(read.has_value()) << c.text;
  EXPECT_EQ(read.error().kind, c.kind) << c.text;
  EXPECT_EQ(read.error().message, c.message) << c.text;
}

constexpr auto kSyntax = JsonError::Kind::Syntax;
constexpr auto kData = JsonError::Kind::Data;

INSTANTIATE_TEST_SUITE_P(
    Table, JsonReaderFault,
    ::testing::Values(
        FaultCase{"", kSyntax, "EOF while parsing a value at line 1 column 0"},
        FaultCase{"  {", kSyntax, "EOF while parsing an object at line 1 column 3"},
        FaultCase{"{\"a\":1,}", kSyntax, "trailing comma at line 1 column 8"},
        FaultCase{"[1,]", kSyntax, "trailing comma at line 1 column 4"},
        FaultCase{"[1 2]", kSyntax, "expected `,` or `]` at line 1 column 4"},
        FaultCase{"{\"a\" 1}", kSyntax, "expected `:` at line 1 column 6"},
        FaultCase{"{1:2}", kSyntax, "key must be a string at line 1 column 2"},
        FaultCase{"tru", kSyntax, "EOF while parsing a value at line 1 column 3"},
        FaultCase{"{\"a\":\n  nul}", kSyntax, "a: expected ident at line 2 column 6"},
        FaultCase{"01", kSyntax, "invalid number at line 1 column 2"},
        FaultCase{"-", kSyntax, "invalid number at line 1 column 1"},
        FaultCase{"1.e5", kSyntax, "invalid number at line 1 column 3"},
        FaultCase{"1e999", kSyntax, "number out of range at line 1 column 5"},
        FaultCase{
            "\"a\x01\"", kSyntax,
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        FaultCase{"\"\\q\"", kSyntax, "invalid escape at line 1 column 3"},
        FaultCase{"\"\\ud800x\"", kSyntax,
                  "lone leading surrogate in hex escape at line 1 column 8"},
        FaultCase{"\"\xFF\"", kSyntax, "invalid unicode code point at line 1 column 2"},
        FaultCase{"\"abc", kSyntax, "EOF while parsing a string at line 1 column 4"},
        FaultCase{"{} x", kSyntax, "trailing characters at line 1 column 4"},
        FaultCase{"[{\"list\":[1,{\"x\":tru}]}]", kSyntax,
                  "[0].list[1].x: expected ident at line 1 column 21"},
        // A repeated member is refused wherever it is.
        FaultCase{"{\"a\":{\"b\":1,\"b\":2}}", kData, "a: duplicate field `b` at line 1 column 15"},
        // Deeper than 128 levels is not JSON that we read.
        FaultCase{
            "{\"a\":" + std::string(128, '[') + std::string(128, ']') + "}", kSyntax,
            "a[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]"
            "[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]"
            "[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]"
            "[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]"
            "[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]: recursion limit exceeded "
            "at line 1 column 133"}));

TEST(JsonReader, ReadsValuesAsNlohmannWould) {
  const auto value = read_document(
      R"({"s":"\u00e9\ud83d\ude00\n","u":18446744073709551615,"i":-9223372036854775808,)"
      R"("big":18446744073709551616,"f":1.5e2,"tiny":1e-400,"b":[true,false,null],"o":{}})");
  ASSERT_TRUE(value.has_value()) << value.error().message;
  EXPECT_EQ((*value)["s"], "\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_TRUE((*value)["u"].is_number_unsigned());
  EXPECT_EQ((*value)["u"].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_TRUE((*value)["i"].is_number_integer());
  EXPECT_TRUE((*value)["big"].is_number_float());
  EXPECT_EQ((*value)["f"].get<double>(), 150.0);
  EXPECT_EQ((*value)["tiny"].get<double>(), 0.0);
  EXPECT_EQ((*value)["b"], nlohmann::json::parse("[true,false,null]"));
  EXPECT_TRUE((*value)["o"].is_object());
}

TEST(JsonReader, KeepsTheTextOfOneTopLevelMemberNumber) {
  const struct {
    std::string_view text;
    std::optional<std::string_view> kept;
  } cases[] = {
      {R"({"a":[1],"id": 18446744073709551617 ,"n":{"id":2}})", "18446744073709551617"},
      {R"({"id":-0.50E+3})", "-0.50E+3"},
      {R"({"n":{"id":2},"x":[{"id":3}]})", std::nullopt},
      {R"({"id":"5"})", std::nullopt},
      {R"([{"id":5}])", std::nullopt},
      {"7", std::nullopt},
  };
  for (const auto& c : cases) {
    JsonReader reader(c.text);
    const auto read = reader.read_any_keeping_number_text("id");
    ASSERT_TRUE(read.has_value()) << c.text;
    EXPECT_EQ(read->value, nlohmann::json::parse(c.text)) << c.text;
    EXPECT_EQ(read->member_number_text, c.kept) << c.text;
  }
}

TEST(JsonReader, AcceptsExactly128Levels) {
  const std::string deepest = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(read_document(deepest).has_value());
}

}  // namespace
}  // namespace tesmari::net
