#pragma once
// Comparisons that fold only the ASCII letters A-Z to a-z, for words that the outside
// world treats without regard to case (batch keywords, capability names, host names).

#include <string>
#include <string_view>

namespace tesmari::util {

// `text` with A-Z turned to a-z; every other byte unchanged.
std::string ascii_lowercase(std::string_view text);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) noexcept;

}  // namespace tesmari::util
