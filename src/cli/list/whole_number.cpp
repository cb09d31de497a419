#include "cli/list/whole_number.hpp"

#include <array>
#include <cstdio>

namespace tesmari::cli::list {

std::string whole_number_text(double value) {
  // printf's "%.0f" rounds the exact binary value and breaks ties to even; fmt 9 does not
  // promise the same.
  std::array<char, 400> text{};
  const int length = std::snprintf(text.data(), text.size(), "%.0f", value);
  if (length < 0) return {};
  return std::string(text.data(), static_cast<std::size_t>(length));
}

}  // namespace tesmari::cli::list
