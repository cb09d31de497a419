/*
 * Checks the building blocks of a picker frame one by one, without recipes or a terminal:
 * shortening text, choosing a layout, scrolling, easing the chart's values, and writing into
 * styled lines, the chart grid and the dot canvas. Times are passed in as plain values, so nothing
 * waits for a clock. The drawing targets share one rule: whatever falls outside is clipped or
 * ignored, so callers may pass positions beyond the edges.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cli/pick/axis_animation.hpp"
#include "cli/pick/braille_canvas.hpp"
#include "cli/pick/chart_grid.hpp"
#include "cli/pick/ellipsize.hpp"
#include "cli/pick/picker_layout.hpp"
#include "cli/pick/screen_buffer.hpp"

namespace tesmari::cli::pick {
namespace {

using namespace std::chrono_literals;

// One place goes to the ellipsis and the rest is split, with the odd character going to the end: a
// maximum of 6 keeps two in front and three behind. Below five all kept characters come from the
// front, and text that fits is returned unchanged.
TEST(Ellipsize, CutsInTheMiddleFromFiveCharactersOn) {
  struct Case {
    std::u32string text;
    std::size_t max;
    std::u32string expected;
  };
  const std::vector<Case> cases = {
      {U"abcdefghij", 5, U"ab\u2026ij"},
      {U"abcdefghij", 6, U"ab\u2026hij"},
      {U"abcdefghij", 4, U"abc\u2026"},
      {U"abcdefghij", 2, U"a\u2026"},
      {U"abcdefghij", 1, U"\u2026"},
      {U"abcdefghij", 0, U""},
      {U"abc", 3, U"abc"},
      {U"abcdefghij", 9, U"abcd\u2026ghij"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    EXPECT_EQ(ellipsize(c.text, c.max), c.expected);
  }
}

TEST(PickerLayout, ChoosesWideCompactOrStackedBySize) {
  struct Case {
    const char* label;
    std::size_t columns, rows, recipes;
    PickerLayout expected;
  };
  // Compact layouts have zeros for the panel. Where it is stacked, the panel is 44 wide and
  // centred, so 80 columns put it at (80 - 44) / 2 = 18, and it starts one free row below the
  // list: 2 + 10 + 1 = 13.
  const std::vector<Case> cases = {
      {"88 by 11 is wide", 88, 11, 5, {2, 8, 54, 2, 56, 2, 31, 8}},
      {"from 117 columns the panel is 42", 117, 40, 5, {2, 37, 72, 2, 74, 2, 42, 24}},
      {"87 columns stack", 87, 40, 5, {2, 10, 83, 2, 21, 13, 44, 14}},
      {"87 columns and 11 rows are compact", 87, 11, 5, {2, 8, 83, 2, 0, 0, 0, 0}},
      {"a failed measurement's 80 by 24 stacks", 80, 24, 5, {2, 10, 76, 2, 18, 13, 44, 10}},
      {"20 by 5 is laid out for 20 by 6", 20, 5, 5, {2, 3, 16, 1, 0, 0, 0, 0}},
      {"below 28 columns compact", 27, 40, 5, {2, 37, 23, 2, 0, 0, 0, 0}},
      {"60 by 40 fits every recipe", 60, 40, 5, {2, 10, 56, 2, 8, 13, 44, 14}},
      {"60 by 20 scrolls the list", 60, 20, 5, {2, 8, 56, 2, 8, 11, 44, 8}},
      {"80 by 10 is compact", 80, 10, 5, {2, 7, 76, 2, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(compute_layout(c.columns, c.rows, c.recipes), c.expected);
  }
}

// Ten recipes fit. Going to 12 from the top needs 12 - 10 + 1 = 3, so that 12 is the last one
// shown. A selection above the window becomes its first row, and one already visible leaves the
// offset alone.
TEST(PickerLayout, ScrollsOnlyAsFarAsTheSelectionNeeds) {
  PickerLayout ten_visible;
  ten_visible.list_height = 20;
  ten_visible.item_height = 2;
  EXPECT_EQ(scroll_offset(12, 0, ten_visible), 3u);
  EXPECT_EQ(scroll_offset(2, 3, ten_visible), 2u);
  EXPECT_EQ(scroll_offset(5, 3, ten_visible), 3u);
  EXPECT_EQ(scroll_offset(12, 3, ten_visible), 3u);
}

TEST(AxisAnimation, EasesFromTheShownValuesOver220Milliseconds) {
  ModelProfile profile;
  profile.ratings[0].known = true;
  profile.ratings[0].score = 1.0;
  profile.ratings[1].known = true;
  profile.ratings[1].score = 1.5;  // shown clamped
  const Clock::time_point start{};
  const AxisAnimation animation = ease_towards(chart_origin(), profile, start);

  // A time before the start counts as the start, so the value neither runs backwards nor
  // overshoots.
  const ChartValues at_start = shown_values(animation, start - 50ms);
  EXPECT_EQ(at_start[0], 0.0);
  EXPECT_EQ(at_start[2], std::nullopt);  // not known: nothing to show
  // Halfway in time the cubic ease-out has covered 7/8 of the way.
  EXPECT_NEAR(*shown_values(animation, start + 110ms)[0], 0.875, 1e-12);
  EXPECT_EQ(shown_values(animation, start + 220ms)[1], 1.0);
  EXPECT_EQ(shown_values(animation, start + 1s)[1], 1.0);

  // Without a start value an axis shows its target at once.
  AxisAnimation from_unknown = ease_towards(ChartValues{}, profile, start);
  EXPECT_EQ(shown_values(from_unknown, start)[0], 1.0);
}

TEST(ScreenLine, RendersAStyleEscapeWhereTheStyleChanges) {
  ScreenLine plain = ScreenLine::blank(3);
  plain.put(0, U"ab\u25b6", CellStyle::Plain);
  EXPECT_EQ(plain.render(), "\x1b[0mab\u25b6\x1b[0m");

  ScreenLine mixed = ScreenLine::blank(6);
  mixed.put(-2, U"xxab", CellStyle::Dim);     // clipped at the left
  mixed.put(4, U"cdef", CellStyle::Success);  // clipped at the right
  // The two untouched cells in the middle are plain, so the reset that ends the dim run is also
  // their own style escape. A line of no cells renders to nothing, not even a reset.
  EXPECT_EQ(mixed.render(), "\x1b[2mab\x1b[0m  \x1b[1;38;5;48mcd\x1b[0m");
  EXPECT_EQ(ScreenLine::blank(0).render(), "");
}

TEST(ChartGrid, PutsTextLeftCentredOrRightOfItsColumn) {
  // Left text starts at its column, so "abc" at 8 loses its "c". Centred text starts half its
  // length earlier, 4 - 2 = 2. Right text ends on its column, so "xyz" at 1 loses its "x". Row 2
  // does not exist and is ignored.
  ChartGrid grid(10, 2);
  put_text(grid, U"abc", 8, 0, TextAlign::Left, ChartTone::Label);
  put_text(grid, U"abcd", 4, 1, TextAlign::Centre, ChartTone::Value);
  put_text(grid, U"xyz", 1, 0, TextAlign::Right, ChartTone::Label);
  put_text(grid, U"never", 0, 2, TextAlign::Left, ChartTone::Label);
  EXPECT_EQ(grid.chars[0], U"yz      ab");
  EXPECT_EQ(grid.chars[1], U"  abcd    ");
  EXPECT_EQ(grid.tones[1][1], ChartTone::Blank);
  EXPECT_EQ(grid.tones[1][2], ChartTone::Value);
  // Asks for 20 cells from column 1 of a row of ten and gets the nine that exist.
  const auto cells = copy_cells(grid, 1, 1, 20);
  ASSERT_EQ(cells.size(), 9u);
  EXPECT_EQ(cells[1], std::make_pair(U'a', ChartTone::Value));
}

TEST(BrailleCanvas, RendersDotsAsBrailleCellsAndLinesThroughEveryDot) {
  // Each cell covers two dots across and four down, so this canvas is two cells by two. Dots (0,0)
  // and (1,3) set bits 0x01 and 0x80 of the first cell, giving U+2881. The line sets 0x01, 0x02,
  // 0x20 and 0x80 in the last one, giving U+28A3. Cells without dots become blanks.
  BrailleCanvas canvas(4, 8);
  canvas.set(0, 0);
  canvas.set(1, 3);
  canvas.set(9, 9);  // outside: ignored
  canvas.line(2, 4, 3, 7);
  EXPECT_EQ(canvas.render(), "\u2881 \n \u28a3");
  // As grid rows: padded or cut to the width, blank rows below the canvas's lines.
  EXPECT_EQ(canvas_rows(canvas, 3, 3),
            (std::vector<std::u32string>{U"\u2881  ", U" \u28a3 ", U"   "}));
  EXPECT_EQ(canvas_rows(canvas, 1, 1), (std::vector<std::u32string>{U"\u2881"}));
}

}  // namespace
}  // namespace tesmari::cli::pick
