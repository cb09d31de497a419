#include "cli/fixed_point_text.hpp"

#include <array>
#include <cstdio>

namespace tesmari::cli {

std::string fixed_point_text(double value, int decimals) {
  // printf's "%.*f" rounds the exact binary value and breaks ties to even; fmt 9 does
  // not promise the same.
  std::array<char, 400> text{};
  const int length = std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
  if (length < 0) return {};
  return std::string(text.data(), static_cast<std::size_t>(length));
}

}  // namespace tesmari::cli
