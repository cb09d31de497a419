/*
 * Checks the layer that reads settings out of a parsed TOML document. parse_document gives a table
 * or a placed fault; the readers then take single nodes and give a value or a fault whose message
 * describes what was found. The wording is compared exactly because it is built from describe's
 * output.
 */
#include "util/toml/record.hpp"

#include <gtest/gtest.h>

namespace tesmari::util::toml {
namespace {

// The document must define v, since get returns null for a missing key.
const ::toml::node& value_of(const ::toml::table& root) {
  return *root.get("v");
}

TEST(TomlRecord, DescribesValuesForMessages) {
  // Integers are shown in decimal whatever their notation (0x10 gives 16), whole floats keep a
  // ".0", and dates and times count as maps.
  const std::pair<const char*, const char*> cases[] = {
      {"v = true", "boolean `true`"},
      {"v = -5", "integer `-5`"},
      {"v = 0x10", "integer `16`"},
      {"v = 2.5", "floating point `2.5`"},
      {"v = 300.0", "floating point `300.0`"},
      {"v = 1e20", "floating point `100000000000000000000.0`"},
      {"v = -inf", "floating point `-inf`"},
      {"v = nan", "floating point `NaN`"},
      {R"(v = "a\"b\\c\n\u001b")", R"(string "a\"b\\c\n\u{1b}")"},
      {"v = ''", "string \"\""},
      {"v = [1]", "sequence"},
      {"[[v]]", "sequence"},
      {"v = {}", "map"},
      {"[v]", "map"},
      {"v = 1979-05-27T07:32:00Z", "map"},
      {"v = 07:32:00", "map"},
  };
  for (const auto& [document, expected] : cases) {
    const auto root = parse_document(document);
    ASSERT_TRUE(root) << document;
    EXPECT_EQ(describe(value_of(*root)), expected) << document;
  }
}

TEST(TomlRecord, WalksTablesInDocumentOrder) {
  const auto root = parse_document("z = 1\na = 2\n[m.inner]\n[b]\n[m]\nx = 3\n");
  ASSERT_TRUE(root);
  std::vector<std::string_view> keys;
  for (const Entry& entry : entries_in_document_order(*root)) keys.push_back(entry.key);
  EXPECT_EQ(keys, (std::vector<std::string_view>{"z", "a", "m", "b"}));
}

TEST(TomlRecord, ChecksScalarKindsAndRanges) {
  const auto root = parse_document("big = 65536\nneg = -1\nmax = 65535\nstr = '1'");
  ASSERT_TRUE(root);
  EXPECT_EQ(read_u16(*root->get("max")), 65535);
  EXPECT_EQ(read_u16(*root->get("big")).error().message,
            "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(read_u64(*root->get("neg")).error().message,
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_i64(*root->get("neg")), -1);
  EXPECT_EQ(read_bool(*root->get("str")).error().message,
            "invalid type: string \"1\", expected a boolean");
  EXPECT_EQ(read_u16(*root->get("str")).error().place, (Place{{4, 7}, {4, 10}}));
}

TEST(TomlRecord, SyntaxErrorsArePlacedReports) {
  // A key defined twice is an error, reported at the second definition.
  const auto root = parse_document("a = 1\na = 2\n");
  ASSERT_FALSE(root);
  ASSERT_TRUE(root.error().place);
  EXPECT_EQ(root.error().place->begin.line, 2u);
  EXPECT_FALSE(root.error().message.empty());
}

}  // namespace
}  // namespace tesmari::util::toml
