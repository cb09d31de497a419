/*
 * Decodes in a single pass, so bytes that come out of an escape are not decoded again: "%2541"
 * gives "%41".
 */
#include "net/percent_decode.hpp"

#include "util/ascii_digit.hpp"

namespace tesmari::net {

std::string percent_decode(std::string_view text, PlusIsSpace plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Two characters must follow: "%41" passes at i = 0, as 2 < 3, and gives 4 * 16 + 1 = 65, an
    // "A".
    if (c == '%' && i + 2 < text.size() && util::ascii_hex_value(text[i + 1]) >= 0 &&
        util::ascii_hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(util::ascii_hex_value(text[i + 1]) * 16 +
                                      util::ascii_hex_value(text[i + 2])));
      i += 2;
    } else if (c == '+' && plus == PlusIsSpace::Yes) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace tesmari::net
