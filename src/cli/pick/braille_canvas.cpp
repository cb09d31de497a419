#include "cli/pick/braille_canvas.hpp"

#include <algorithm>
#include <cstdlib>

#include "util/utf8.hpp"

namespace tesmari::cli::pick {
namespace {

// The bit of each dot within its cell, by [row within the cell][column within the cell]:
// the Braille numbering puts dots 1-3 and 4-6 down the two columns, 7 and 8 below them.
constexpr std::uint8_t kDotBits[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};

constexpr char32_t kBrailleBlank = 0x2800;

}  // namespace

BrailleCanvas::BrailleCanvas(int width, int height)
    : columns_((std::max(width, 0) + 1) / 2),
      rows_((std::max(height, 0) + 3) / 4),
      cells_(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_), 0) {}

void BrailleCanvas::set(int x, int y) {
  if (x < 0 || y < 0 || x / 2 >= columns_ || y / 4 >= rows_) return;
  cells_[static_cast<std::size_t>(y / 4 * columns_ + x / 2)] |= kDotBits[y % 4][x % 2];
}

void BrailleCanvas::line(int x0, int y0, int x1, int y1) {
  // Bresenham's line, walking every octant.
  const int dx = std::abs(x1 - x0);
  const int dy = -std::abs(y1 - y0);
  const int step_x = x0 < x1 ? 1 : -1;
  const int step_y = y0 < y1 ? 1 : -1;
  int error = dx + dy;
  for (;;) {
    set(x0, y0);
    if (x0 == x1 && y0 == y1) return;
    const int doubled = 2 * error;
    if (doubled >= dy) {
      error += dy;
      x0 += step_x;
    }
    if (doubled <= dx) {
      error += dx;
      y0 += step_y;
    }
  }
}

std::string BrailleCanvas::render() const {
  std::string text;
  for (int row = 0; row < rows_; ++row) {
    if (row > 0) text += '\n';
    for (int column = 0; column < columns_; ++column) {
      const std::uint8_t bits = cells_[static_cast<std::size_t>(row * columns_ + column)];
      if (bits == 0) {
        text += ' ';
      } else {
        util::append_utf8(text, kBrailleBlank + bits);
      }
    }
  }
  return text;
}

}  // namespace tesmari::cli::pick
