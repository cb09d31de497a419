/*
 * Collects styled characters in a grid and turns each row into a string with terminal escapes.
 * Text is decoded to code points first, then clipped and stored by ScreenLine::put, one code point
 * per column, and render encodes it again. Callers can thus place text partly or wholly outside
 * the grid.
 */
#include "cli/pick/screen_buffer.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "util/utf8.hpp"

namespace tesmari::cli::pick {
namespace {

// Indexed by the numeric value of CellStyle, so the order must follow that enum.
constexpr std::array<std::string_view, 8> kStyleEscapes{
    "\x1b[0m",          "\x1b[2m",          "\x1b[38;5;215m",   "\x1b[1;38;5;215m",
    "\x1b[2;38;5;240m", "\x1b[1;38;5;255m", "\x1b[2;38;5;245m", "\x1b[1;38;5;48m",
};

}  // namespace

std::string_view style_escape(CellStyle style) {
  return kStyleEscapes[static_cast<std::size_t>(style)];
}

std::u32string screen_text(std::string_view text) {
  // Invalid bytes are dealt with before decoding; should decoding still fail, the text is empty
  // and nothing is drawn.
  return util::decode_utf8(util::to_valid_utf8(text)).value_or(std::u32string());
}

ScreenLine ScreenLine::blank(std::size_t width) {
  return ScreenLine{std::u32string(width, U' '), std::vector<CellStyle>(width, CellStyle::Plain)};
}

void ScreenLine::put(long x, std::u32string_view text, CellStyle style) {
  // The two vectors can be changed separately, so only columns present in both are written.
  const long width = static_cast<long>(std::min(cells.size(), styles.size()));
  for (std::size_t i = 0; i < text.size(); ++i) {
    const long column = x + static_cast<long>(i);
    // Characters left of the row are skipped one by one: "abc" at -1 puts "b" in column 0. Past
    // the right edge nothing further can fit, hence the return.
    if (column < 0) continue;
    if (column >= width) return;
    cells[static_cast<std::size_t>(column)] = text[i];
    styles[static_cast<std::size_t>(column)] = style;
  }
}

std::string ScreenLine::render() const {
  const std::size_t count = std::min(cells.size(), styles.size());
  std::string text;
  // Empty at first, so the first cell writes its escape whatever its style; later cells write one
  // only when the style changes.
  std::optional<CellStyle> previous;
  for (std::size_t i = 0; i < count; ++i) {
    if (styles[i] != previous) text += style_escape(styles[i]);
    util::append_utf8(text, cells[i]);
    previous = styles[i];
  }
  // Ends the row in the plain style so that its colours do not run into whatever is written next.
  if (count > 0) text += style_escape(CellStyle::Plain);
  return text;
}

ScreenBuffer::ScreenBuffer(std::size_t width, std::size_t height)
    : lines(height, ScreenLine::blank(width)) {}

void ScreenBuffer::put(long x, std::size_t y, std::u32string_view text, CellStyle style) {
  if (y < lines.size()) lines[y].put(x, text, style);
}

void ScreenBuffer::put(long x, std::size_t y, std::string_view text, CellStyle style) {
  put(x, y, screen_text(text), style);
}

std::vector<std::string> ScreenBuffer::render() const {
  std::vector<std::string> rows;
  rows.reserve(lines.size());
  for (const ScreenLine& line : lines) rows.push_back(line.render());
  return rows;
}

}  // namespace tesmari::cli::pick
