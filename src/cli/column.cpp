#include "cli/column.hpp"

#include "util/utf8.hpp"

namespace tesmari::cli {
namespace {

std::size_t blanks_needed(std::string_view text, std::size_t width) {
  const std::size_t length = util::code_point_count(text);
  return length < width ? width - length : 0;
}

}  // namespace

std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  out.append(blanks_needed(text, width), ' ');
  return out;
}

std::string pad_left(std::string_view text, std::size_t width) {
  std::string out(blanks_needed(text, width), ' ');
  out.append(text);
  return out;
}

}  // namespace tesmari::cli
