/*
 * Places text and Braille drawings on a character grid and reads cells back with their tones.
 * Characters and tones sit in two parallel tables addressed by the same row and column, so both
 * must keep the same shape. Writes outside the grid are clipped here, which lets callers compute
 * positions without checking them.
 */
#include "cli/pick/chart_grid.hpp"

#include <algorithm>
#include <array>

namespace tesmari::cli::pick {

CellStyle tone_style(ChartTone tone) {
  // The tone's number is the index, so this order must follow ChartTone, and a new tone needs an
  // entry here.
  constexpr std::array kStyles{CellStyle::Plain, CellStyle::Faint, CellStyle::Accent,
                               CellStyle::Bright, CellStyle::Muted};
  return kStyles[static_cast<std::size_t>(tone)];
}

ChartGrid::ChartGrid(std::size_t width, std::size_t height)
    : chars(height, std::u32string(width, U' ')),
      tones(height, std::vector<ChartTone>(width, ChartTone::Blank)) {}

void put_text(ChartGrid& grid, std::u32string_view text, long x, long y, TextAlign align,
              ChartTone tone) {
  if (y < 0 || static_cast<std::size_t>(y) >= grid.height() || text.empty()) return;
  const long length = static_cast<long>(text.size());
  long start = x;
  // At x = 10, three characters fill columns 8 to 10 and four fill columns 8 to 11.
  if (align == TextAlign::Centre) start = x - (length + 1) / 2;
  if (align == TextAlign::Right) start = x - length + 1;
  const long width = static_cast<long>(grid.width());
  const auto row = static_cast<std::size_t>(y);
  for (long i = 0; i < length; ++i) {
    const long column = start + i;
    // Columns are signed so that text starting left of the grid loses its first characters instead
    // of wrapping to a huge index.
    if (column < 0 || column >= width) continue;
    grid.chars[row][static_cast<std::size_t>(column)] = text[static_cast<std::size_t>(i)];
    grid.tones[row][static_cast<std::size_t>(column)] = tone;
  }
}

std::vector<std::u32string> canvas_rows(const BrailleCanvas& canvas, std::size_t width,
                                        std::size_t height) {
  std::vector<std::u32string> rows(height, std::u32string(width, U' '));
  const std::u32string text = screen_text(canvas.render());
  std::size_t row = 0;
  for (std::size_t start = 0; start <= text.size() && row < height; ++row) {
    // Without another line feed, find returns npos and the minimum turns it into the end of the
    // text; the step to end + 1 then ends the loop.
    std::size_t end = std::min(text.find(U'\n', start), text.size());
    std::u32string_view line(text.data() + start, end - start);
    // A carriage return is removed only directly before a line feed, not at the end of the last
    // line.
    if (end < text.size() && line.ends_with(U'\r')) line.remove_suffix(1);
    line = line.substr(0, width);
    std::ranges::copy(line, rows[row].begin());
    start = end + 1;
  }
  return rows;
}

std::vector<std::pair<char32_t, ChartTone>> copy_cells(const ChartGrid& grid, std::size_t row,
                                                       std::size_t first, std::size_t end) {
  std::vector<std::pair<char32_t, ChartTone>> cells;
  if (row >= grid.height()) return cells;
  for (std::size_t column = first; column < std::min(end, grid.width()); ++column) {
    cells.emplace_back(grid.chars[row][column], grid.tones[row][column]);
  }
  return cells;
}

}  // namespace tesmari::cli::pick
