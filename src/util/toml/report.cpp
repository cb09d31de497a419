#include "util/toml/report.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace tesmari::util::toml {
namespace {

// Line `number` (1-based) of `document`, without its line ending; empty past the end.
std::string_view line_of(std::string_view document, std::uint32_t number) {
  for (std::uint32_t current = 1; current < number; ++current) {
    const auto newline = document.find('\n');
    if (newline == std::string_view::npos) return {};
    document.remove_prefix(newline + 1);
  }
  std::string_view line = document.substr(0, document.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::size_t marker_width(std::string_view line, const Place& place) {
  const std::size_t begin = place.begin.column;
  if (place.end.line == place.begin.line && place.end.column > begin) {
    return place.end.column - begin;
  }
  if (place.end.line > place.begin.line) {
    const std::size_t line_length = code_point_count(line);
    if (line_length >= begin) return std::max<std::size_t>(1, line_length - begin + 1);
  }
  return 1;
}

}  // namespace

std::string render_report(std::string_view document, const Fault& fault) {
  if (!fault.place) return fault.message + "\n";
  const Place& place = *fault.place;
  const std::string number = std::to_string(place.begin.line);
  const std::string gutter(number.size() + 1, ' ');
  const std::string_view line = line_of(document, place.begin.line);
  return fmt::format("TOML parse error at line {}, column {}\n{}|\n{} | {}\n{}|{}{}\n{}\n",
                     place.begin.line, place.begin.column, gutter, number, line, gutter,
                     std::string(place.begin.column, ' '),
                     std::string(marker_width(line, place), '^'), fault.message);
}

}  // namespace tesmari::util::toml
