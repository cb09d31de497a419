/*
 * Renders whole picker frames from five sample recipes and checks them as exact golden files or as
 * cells read back from the escape sequences. The fixture's `frame` goes through the same steps
 * each time: compute the layout, ease the chart towards the selected profile, build the view and
 * draw. `parse_row` turns a drawn row into characters with styles, and `plain_frame` drops the
 * styles for tests that only look for text. The recipes and their profiles are parallel lists, so
 * a test that changes the recipes must rebuild the profiles before drawing.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/pick/draw_frame.hpp"
#include "cli/pick/screen_buffer.hpp"
#include "support/make_recipe.hpp"
#include "util/utf8.hpp"

namespace tesmari::cli::pick {
namespace {

using engine::recipe::BackendKind;
using engine::recipe::Recipe;
using namespace std::chrono_literals;

namespace fs = std::filesystem;

Recipe recipe(BackendKind kind, std::string name, std::string model,
              const std::vector<test_support::RecipeArg>& args = {}) {
  Recipe made = test_support::make_recipe(kind, args);
  made.name = std::move(name);
  made.model = std::move(model);
  return made;
}

// Five recipes with every kind of row: the alias target, a user recipe over a system
// one, speculation, a name and model too long for narrow rows, and one without ratings.
std::vector<Recipe> five_recipes() {
  std::vector<Recipe> recipes = {
      recipe(BackendKind::LlamaCpp, "coder", "Org/Coder-30B-A3B-GGUF:Q4_K_M"),
      recipe(BackendKind::Vllm, "qwen8", "Qwen/Qwen3-8B-FP8"),
      recipe(BackendKind::Vllm, "tiny-spec", "Org/Tiny-1.5B-Instruct-bf16",
             {{"speculative-config", std::string("{\"method\": \"mtp\"}")}}),
      recipe(BackendKind::Ollama, "a-recipe-with-a-very-long-name-that-needs-cutting",
             "library/some-model-with-an-extremely-long-identity-name:70b-q2_K"),
      recipe(BackendKind::SgLang, "plain", "org/plain"),
  };
  recipes[1].overrides_system = true;
  return recipes;
}

// One rendered screen cell.
struct Cell {
  char32_t character;
  CellStyle style;
};

// The cells of a rendered row, read back through its escape sequences.
std::vector<Cell> parse_row(std::string_view row) {
  std::vector<Cell> cells;
  CellStyle style = CellStyle::Plain;
  const std::u32string text = util::decode_utf8(row).value();
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != U'\x1b') {
      cells.push_back({text[at], style});
      continue;
    }
    const std::size_t end = text.find(U'm', at);
    std::string escape;
    for (std::size_t i = at; i <= end; ++i) escape += static_cast<char>(text[i]);
    // Finds the style by comparing the escape with that of each value from 0 to 7. A style added
    // beyond that range would not be recognised, and its cells would keep the style before it.
    for (std::uint8_t value = 0; value < 8; ++value) {
      if (style_escape(static_cast<CellStyle>(value)) == escape)
        style = static_cast<CellStyle>(value);
    }
    at = end;
  }
  return cells;
}

std::string plain_text(const std::vector<Cell>& cells) {
  std::string text;
  for (const Cell& cell : cells) util::append_utf8(text, cell.character);
  return text;
}

class DrawFrame : public testing::Test {
 protected:
  // The frame with the chart's easing finished.
  std::vector<std::string> frame(std::size_t columns, std::size_t rows, std::size_t selection,
                                 std::size_t offset = 0) {
    const PickerLayout layout = compute_layout(columns, rows, recipes_.size());
    // Starts the easing at `start_` and draws 300 ms later, when it has ended, so frames depend on
    // no real clock. `selection` indexes the profiles and must be below their number.
    const AxisAnimation animation = ease_towards(chart_origin(), profiles_[selection], start_);
    const PickerView view{.recipes = recipes_,
                          .profiles = profiles_,
                          .selection = selection,
                          .offset = offset,
                          .animation = animation,
                          .alias_target = alias_target_};
    return draw_frame(view, start_ + 300ms, columns, rows, layout);
  }

  std::vector<std::string> plain_frame(std::size_t columns, std::size_t rows,
                                       std::size_t selection) {
    std::vector<std::string> lines;
    for (const std::string& row : frame(columns, rows, selection)) {
      lines.push_back(plain_text(parse_row(row)));
    }
    return lines;
  }

  std::vector<Recipe> recipes_ = five_recipes();
  // Built from `recipes_`, so it has to be declared after it. The 64.0 is the memory size that the
  // frames show as "64 GB RAM".
  std::vector<ModelProfile> profiles_ = build_profiles(recipes_, 64.0);
  std::optional<std::string> alias_target_ = "qwen8";
  Clock::time_point start_{};
};

// Compares with the golden file, or writes it when TESMARI_UPDATE_GOLDEN is set.
void expect_golden(const std::vector<std::string>& lines, const std::string& name) {
  const fs::path path = fs::path(TESMARI_SOURCE_DIR) / "tests/cli/pick/golden" / name;
  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  if (std::getenv("TESMARI_UPDATE_GOLDEN") != nullptr) {
    // The temporary stream closes at the end of this statement, so the read below sees the
    // complete file. An updating run then compares the frame with itself and passes.
    std::ofstream(path, std::ios::binary) << joined;
  }
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << path;
  std::stringstream expected;
  expected << file.rdbuf();
  EXPECT_EQ(joined, expected.str()) << "frame differs from " << path;
}

TEST_F(DrawFrame, MatchesTheWideGoldenFrame) {
  const auto lines = frame(120, 40, 1);
  ASSERT_EQ(lines.size(), 40u);
  expect_golden(lines, "frame_120x40.txt");
}

TEST_F(DrawFrame, MatchesTheStackedGoldenFrameScrolledToTheLastRecipe) {
  // Four recipes of two rows each fit in this layout, so selecting index 4 needs offset 4 - 4 + 1
  // = 1.
  const std::size_t offset = scroll_offset(4, 0, compute_layout(60, 20, 5));
  ASSERT_EQ(offset, 1u);
  const auto lines = frame(60, 20, 4, offset);
  ASSERT_EQ(lines.size(), 20u);
  expect_golden(lines, "frame_60x20.txt");
}

// The row of the chart's top label.
std::optional<std::size_t> label_row(const std::vector<std::string>& lines) {
  for (std::size_t row = 0; row < lines.size(); ++row) {
    if (lines[row].find("INTELLIGENCE") != std::string::npos) return row;
  }
  return std::nullopt;
}

// Side by side, the first recipe and the chart label share row 2, with the label further right.
// Stacked, the list fills rows 2 to 11 and one row stays free, which puts the label on row 13.
TEST_F(DrawFrame, PutsThePanelBesideTheListFrom88Columns) {
  const auto wide = plain_frame(88, 30, 0);
  EXPECT_EQ(label_row(wide), 2u);
  EXPECT_GT(wide[2].find("INTELLIGENCE"), wide[2].find("coder"));
  // 87 columns stack the panel under the five recipes' ten rows.
  EXPECT_EQ(label_row(plain_frame(87, 30, 0)), 13u);
}

// At ten rows, three recipes take rows 2 to 7 and row 8 is left for the summary, above the footer.
// At eleven rows a fourth recipe fills rows 8 and 9, so nothing is left over.
TEST_F(DrawFrame, DrawsTheSummaryLineOnlyWhereTheCompactListLeavesRoom) {
  // The four pieces, cut in the middle to the width less four.
  const auto summary = parse_row(frame(80, 10, 0)[8]);
  EXPECT_EQ(
      plain_text(summary),
      "  Intelligence: 30B MoE  \u00b7  Speed: Q4_K\u20265 bits  \u00b7  Memory: 16.9 GB / 64 "
      "GB RAM  ");
  EXPECT_EQ(summary[2].style, CellStyle::Muted);
  const auto ten_rows = plain_frame(80, 10, 0);
  EXPECT_NE(ten_rows[7].find("model: Org/Tiny"), std::string::npos);  // third recipe, rows 6-7
  const auto eleven_rows = plain_frame(80, 11, 0);
  EXPECT_EQ(eleven_rows[9].find("Intelligence"), std::string::npos);
  EXPECT_NE(eleven_rows[9].find("model: library/"), std::string::npos);  // fourth recipe
  for (const std::string& row : plain_frame(80, 6, 0)) {
    EXPECT_EQ(row.find("Intelligence"), std::string::npos);
  }
}

// The layout is made for at least six rows, but just five are drawn here, so the footer lands on
// the row of the third recipe. With zero rows the frame is empty.
TEST_F(DrawFrame, LaysOneRowPerRecipeOnTinyTerminals) {
  const auto lines = plain_frame(20, 5, 0);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "  \u25b6 coder           ");            // no room for the model
  EXPECT_EQ(lines[3], "    qwen8 [default] ");                 // the tags are cut at the row's end
  EXPECT_EQ(lines[4], " \u2191/\u2193 \u00b7 enter set def");  // the footer over the third recipe
  EXPECT_TRUE(frame(20, 0, 0).empty());
}

// Picks out chart cells by style alone, which works because Faint and Accent appear nowhere else
// in these frames. The sizes cover the panel beside the list and below it.
TEST_F(DrawFrame, KeepsTheChartWithinTheBraillePatterns) {
  for (const auto& [columns, rows] : {std::pair{120u, 40u}, {60u, 20u}, {88u, 11u}, {90u, 60u}}) {
    for (std::size_t selection = 0; selection < recipes_.size(); ++selection) {
      for (const std::string& row : frame(columns, rows, selection)) {
        for (const Cell& cell : parse_row(row)) {
          if (cell.style != CellStyle::Faint && cell.style != CellStyle::Accent) continue;
          EXPECT_GE(cell.character, U'\u2800');
          EXPECT_LE(cell.character, U'\u28ff');
        }
      }
    }
  }
}

// Rows are joined with newlines, so a label must stand complete within one row to be found; one
// clipped at the panel's edge would fail.
TEST_F(DrawFrame, ShowsEveryAxisNameAndTextWhole) {
  // The side vertices lie near the panel's edges; their labels still fit inside it.
  const auto lines = plain_frame(120, 40, 0);
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  for (const char* text :
       {"INTELLIGENCE", "30B MoE", "SPEED", "Q4_K_M MoE \u00b7 ~4.5 bits", "SPECULATION", "MEMORY",
        "16.9 GB / 64 GB RAM", "ACCURACY", "Reduced \u00b7 Q4_K_M"}) {
    EXPECT_NE(all.find(text), std::string::npos) << text;
  }
}

TEST_F(DrawFrame, ShowsNoneWithoutAnAliasTarget) {
  alias_target_.reset();
  const auto lines = frame(120, 40, 1);
  const auto header = parse_row(lines[0]);
  const std::string text = plain_text(header);
  ASSERT_TRUE(text.ends_with("default: (none) "));
  // The header ends with a blank, so the last cell but one is the closing bracket of "(none)".
  EXPECT_EQ(header[header.size() - 2].style, CellStyle::Dim);
  for (const std::string& line : lines) EXPECT_EQ(line.find("[default]"), std::string::npos);
}

std::size_t data_dots(const std::vector<std::string>& lines) {
  std::size_t dots = 0;
  for (const std::string& line : lines) {
    for (const Cell& cell : parse_row(line)) {
      // The low eight bits of a Braille pattern stand for its eight dots, so the bits set above
      // U+2800 are the dots drawn: U+28A3 has 0xA3, which is four. Accent cells must be Braille
      // for this to hold.
      if (cell.style == CellStyle::Accent) dots += std::popcount(cell.character - 0x2800u);
    }
  }
  return dots;
}

TEST_F(DrawFrame, DrawsOneDotForASingleKnownAxisAndNoneWithout) {
  EXPECT_EQ(data_dots(frame(120, 40, 4)), 0u);  // "plain": nothing known
  recipes_.push_back(recipe(BackendKind::Vllm, "only-size", "org/m-7b"));
  // Without a memory size the memory axis stays unknown, which leaves only the size read from
  // "7b". The new recipe has index 5, so the profiles must be rebuilt before it can be selected.
  profiles_ = build_profiles(recipes_, std::nullopt);
  EXPECT_EQ(data_dots(frame(120, 40, 5)), 1u);
}

}  // namespace
}  // namespace tesmari::cli::pick
