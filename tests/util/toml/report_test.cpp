/*
 * Checks the text shown for a TOML fault, character by character. With a place, the report names
 * line and column, quotes that line of the document behind a gutter and puts carets under the
 * span; without one, only the message remains. Lines and columns count from 1 and the end column
 * is exclusive.
 */
#include "util/toml/report.hpp"

#include <gtest/gtest.h>

namespace tesmari::util::toml {
namespace {

Fault at(std::uint32_t line, std::uint32_t column, std::uint32_t end_line,
         std::uint32_t end_column) {
  return Fault{"the message", Place{{line, column}, {end_line, end_column}}};
}

TEST(RenderReport, QuotesTheLineWithGutterAndCarets) {
  const std::string document = "[daemon]\nport = \"x\"\n";
  // The value "x" with its quotes spans columns 8 to 10, which makes 11 - 8 = 3 carets.
  EXPECT_EQ(render_report(document, Fault{"invalid type: string \"x\", expected u16",
                                          Place{{2, 8}, {2, 11}}}),
            "TOML parse error at line 2, column 8\n"
            "  |\n"
            "2 | port = \"x\"\n"
            "  |        ^^^\n"
            "invalid type: string \"x\", expected u16\n");
}

TEST(RenderReport, WidensTheGutterWithTheLineNumber) {
  const std::string document = "1\n2\n3\n4\n5\n6\n7\n8\n9\nkey = 10\n";
  EXPECT_EQ(render_report(document, at(10, 7, 10, 9)),
            "TOML parse error at line 10, column 7\n"
            "   |\n"
            "10 | key = 10\n"
            "   |       ^^\n"
            "the message\n");
}

TEST(RenderReport, MarksOnlyTheFirstLineOfAMultiLineSpan) {
  EXPECT_EQ(render_report("x = [1,\n  2]\n", at(1, 5, 2, 5)),
            "TOML parse error at line 1, column 5\n"
            "  |\n"
            "1 | x = [1,\n"
            "  |     ^^^\n"
            "the message\n");
}

TEST(RenderReport, MarksAtLeastOneCharacter) {
  // A point (a syntax error), a span past the end of its line, and a line past the end.
  EXPECT_EQ(render_report("a = \"x\n", at(1, 7, 1, 7)),
            "TOML parse error at line 1, column 7\n  |\n1 | a = \"x\n  |       ^\nthe message\n");
  // The column lies past the two characters of the line, yet the caret stays at column 4 and is
  // not pulled back.
  EXPECT_EQ(render_report("ab\ncd", at(1, 4, 3, 1)),
            "TOML parse error at line 1, column 4\n  |\n1 | ab\n  |    ^\nthe message\n");
  EXPECT_EQ(render_report("ab\n", at(2, 1, 2, 1)),
            "TOML parse error at line 2, column 1\n  |\n2 | \n  | ^\nthe message\n");
}

TEST(RenderReport, CountsColumnsInCodePointsAndDropsCarriageReturns) {
  // The accented letter is two bytes but one column, so the quoted value gets three carets, not
  // four. The blank before the carriage return is kept.
  EXPECT_EQ(render_report("h = \"\xC3\xA9\" \r\n", at(1, 5, 1, 8)),
            "TOML parse error at line 1, column 5\n  |\n1 | h = \"\xC3\xA9\" \n  |     ^^^\nthe "
            "message\n");
}

TEST(RenderReport, WithoutAPlaceGivesTheMessageLine) {
  EXPECT_EQ(render_report("a = 1\n", Fault{"missing field `home`", std::nullopt}),
            "missing field `home`\n");
}

}  // namespace
}  // namespace tesmari::util::toml
