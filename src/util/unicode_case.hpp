#pragma once
// Letter case by the full Unicode mappings (ICU, root locale), for the places where
// names are compared without regard to case.

#include <string>
#include <string_view>

namespace tesmari::util {

// `text` in lower case by the full Unicode mapping, which may change its length
// ("İ" becomes "i̇"). Malformed UTF-8 comes out as U+FFFD.
std::string to_lower_full(std::string_view text);

// `text` in upper case by the full Unicode mapping ("ß" becomes "SS"). Malformed UTF-8
// comes out as U+FFFD.
std::string to_upper_full(std::string_view text);

}  // namespace tesmari::util
