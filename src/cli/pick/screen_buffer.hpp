#pragma once
// One frame of the picker: a grid of characters, each with a style, turned into one text
// per terminal row. Widths count characters (Unicode scalar values): every character
// takes one cell.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tesmari::cli::pick {

// The style of one screen cell; its value indexes the fixed table of escape sequences.
enum class CellStyle : std::uint8_t {
  Plain = 0,       // "\x1b[0m"
  Dim = 1,         // "\x1b[2m"
  Accent = 2,      // "\x1b[38;5;215m"
  AccentBold = 3,  // "\x1b[1;38;5;215m"
  Faint = 4,       // "\x1b[2;38;5;240m"
  Bright = 5,      // "\x1b[1;38;5;255m"
  Muted = 6,       // "\x1b[2;38;5;245m"
  Success = 7,     // "\x1b[1;38;5;48m"
};

std::string_view style_escape(CellStyle style);

// The characters of UTF-8 `text`; a malformed sequence becomes U+FFFD.
std::u32string screen_text(std::string_view text);

// One terminal row.
struct ScreenLine {
  std::u32string cells;
  std::vector<CellStyle> styles;

  // `width` spaces, all Plain.
  static ScreenLine blank(std::size_t width);

  // Writes `text` from column `x` on, in `style`. Characters before column 0 or past the
  // row's end are dropped; the rest are written.
  void put(long x, std::u32string_view text, CellStyle style);

  // Each cell's character in UTF-8, preceded by its style's escape sequence wherever the
  // style differs from the cell before (always at the first cell); a row with cells
  // ends with "\x1b[0m".
  std::string render() const;
};

// A frame: one ScreenLine per terminal row.
struct ScreenBuffer {
  std::vector<ScreenLine> lines;

  ScreenBuffer(std::size_t width, std::size_t height);

  // ScreenLine::put on row `y`; nothing when the row does not exist.
  void put(long x, std::size_t y, std::u32string_view text, CellStyle style);
  void put(long x, std::size_t y, std::string_view text, CellStyle style);

  // The rendered rows, in order.
  std::vector<std::string> render() const;
};

}  // namespace tesmari::cli::pick
