#pragma once
// Percent-decoding of URL parts: path segments and form-urlencoded query strings.

#include <string>
#include <string_view>

namespace tesmari::net {

enum class PlusIsSpace { No, Yes };

// Decodes every "%XX" escape (two hex digits) into its byte; a "%" not followed by two
// hex digits stays as it is. With PlusIsSpace::Yes a "+" becomes a space (the
// form-urlencoded rule). The result is bytes: it need not be valid UTF-8.
std::string percent_decode(std::string_view text, PlusIsSpace plus = PlusIsSpace::No);

}  // namespace tesmari::net
