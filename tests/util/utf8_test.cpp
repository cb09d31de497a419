#include "util/utf8.hpp"

#include <gtest/gtest.h>

namespace tesmari::util {
namespace {

TEST(ValidUtf8, ReplacesEachMaximalInvalidSequence) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"gr\xC3\xBC\xC3\x9F \xE2\x80\xA6 \xF0\x9F\x98\x80",
       "gr\xC3\xBC\xC3\x9F \xE2\x80\xA6 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},        // cut short at the end
      {"\xE2\x80z", "\xEF\xBF\xBDz"},  // two of three bytes: one U+FFFD
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // lone continuation bytes
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace tesmari::util
