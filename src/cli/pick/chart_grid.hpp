#pragma once
// The chart panel's own drawing surface: a grid of characters, each with a tone that
// becomes a screen style when the chart is copied onto the frame.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/pick/braille_canvas.hpp"
#include "cli/pick/screen_buffer.hpp"

namespace tesmari::cli::pick {

enum class ChartTone : std::uint8_t {
  Blank = 0,  // shown Plain
  Grid = 1,   // spokes and rings, shown Faint
  Data = 2,   // the rating polygon, shown Accent
  Label = 3,  // axis names, shown Bright
  Value = 4,  // axis texts, shown Muted
};

CellStyle tone_style(ChartTone tone);

struct ChartGrid {
  std::vector<std::u32string> chars;          // rows of spaces at first
  std::vector<std::vector<ChartTone>> tones;  // all Blank at first

  ChartGrid(std::size_t width, std::size_t height);
  std::size_t width() const { return chars.empty() ? 0 : chars.front().size(); }
  std::size_t height() const { return chars.size(); }
};

enum class TextAlign { Left, Centre, Right };

// Writes `text` into row `y`: starting at column `x` (Left), centred on it (starting at
// x - (length + 1) / 2), or ending at it (Right). Characters outside the row are
// dropped; nothing happens when the row does not exist or the text is empty.
void put_text(ChartGrid& grid, std::u32string_view text, long x, long y, TextAlign align,
              ChartTone tone);

// The canvas's text as `height` rows of `width` characters: its lines from the top, each
// cut to `width` and padded with spaces; missing lines stay blank, extra ones are dropped.
std::vector<std::u32string> canvas_rows(const BrailleCanvas& canvas, std::size_t width,
                                        std::size_t height);

// The character and tone of each cell of `row` from column `first` up to, not including,
// `end`, cut to the grid's width.
std::vector<std::pair<char32_t, ChartTone>> copy_cells(const ChartGrid& grid, std::size_t row,
                                                       std::size_t first, std::size_t end);

}  // namespace tesmari::cli::pick
