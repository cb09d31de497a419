#include "util/utf8.hpp"

#include <gtest/gtest.h>

namespace tesmari::util {
namespace {

TEST(Utf8, AcceptsWellFormedText) {
  for (std::string_view text : {"", "plain", "caf\xc3\xa9", "\xe2\x80\x94", "\xf0\x9f\x98\x80",
                                "\xf4\x8f\xbf\xbf", "\xef\xbf\xbf"}) {
    EXPECT_TRUE(is_valid_utf8(text)) << text;
  }
}

TEST(Utf8, RefusesMalformedText) {
  for (std::string_view text : {
           "\x80",              // stray continuation byte
           "\xc3",              // truncated
           "a\xe2\x80",         // truncated at the end
           "\xc3\x28",          // bad continuation
           "\xc0\xaf",          // over-long slash
           "\xe0\x80\xaf",      // over-long
           "\xed\xa0\x80",      // surrogate
           "\xf4\x90\x80\x80",  // above U+10FFFF
           "\xff",
           "\xf8\x88\x80\x80\x80",
       }) {
    EXPECT_FALSE(is_valid_utf8(text)) << testing::PrintToString(std::string(text));
  }
}

}  // namespace
}  // namespace tesmari::util
