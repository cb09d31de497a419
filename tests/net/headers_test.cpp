// The scan for bytes that would split a header line, at every length and position: it
// reads blocks and words, so a byte at any place of a short, exact or ragged length counts.
#include "net/headers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tesmari::net {
namespace {

TEST(BreaksHeaderLine, FindsCrLfOrNulAtEveryPositionOfEveryLength) {
  for (std::size_t length = 0; length <= 48; ++length) {
    const std::string clean(length, 'a');
    EXPECT_FALSE(breaks_header_line(clean)) << "length " << length;
    for (std::size_t at = 0; at < length; ++at) {
      for (const char splitter : {'\r', '\n', '\0'}) {
        std::string text = clean;
        text[at] = splitter;
        EXPECT_TRUE(breaks_header_line(text))
            << "byte " << static_cast<int>(splitter) << " at " << at << " of " << length;
      }
    }
  }
}

// Bytes next to the splitting ones (tab, vertical tab, form feed, 0x80 and up) are fine.
TEST(BreaksHeaderLine, LeavesOtherControlAndHighBytesAlone) {
  const std::string text = "\t\x0b\x0c\x0e\x7f\x80\x8a\x8d\xff value with  spaces \x01\x09";
  EXPECT_FALSE(breaks_header_line(text));
  EXPECT_FALSE(breaks_header_line(std::string_view(text).substr(0, 7)));
}

}  // namespace
}  // namespace tesmari::net
