/*
 * Pins down the UTF-8 helpers with input spelled as hex escapes, so the exact bytes are in view.
 * Malformed input is answered differently by each kind of helper: validation gives false, decoding
 * gives nullopt, to_valid_utf8 puts U+FFFD in its place, and cutting and splitting carry the bad
 * byte along as a character. The encoder is checked by decoding what it wrote, so that test leans
 * on decode_utf8 as well.
 */
#include "util/utf8.hpp"

#include <gtest/gtest.h>

namespace tesmari::util {
namespace {

TEST(Utf8, ValidatesWellFormedText) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain ascii"));
  EXPECT_TRUE(is_valid_utf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));  // é € 😀
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));              // truncated
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong "/"
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // past U+10FFFF
}

TEST(Utf8, CountsCodePoints) {
  EXPECT_EQ(code_point_count(""), 0u);
  // The literal is split because a hex escape takes in every hex digit after it, and "b" is one.
  // The four bytes 61 C3 A9 62 make three code points.
  EXPECT_EQ(code_point_count("a\xC3\xA9"
                             "b"),
            3u);
  EXPECT_EQ(code_point_count("\xF0\x9F\x98\x80"), 1u);
}

TEST(Utf8, DecodesCodePoints) {
  EXPECT_EQ(decode_utf8("a\xC3\xA9\xF0\x9F\x98\x80"), std::u32string(U"a\u00E9\U0001F600"));
  EXPECT_EQ(decode_utf8(""), std::u32string());
  // One truncated sequence voids the whole result; the "a" decoded before it is not returned.
  EXPECT_EQ(decode_utf8("a\xC3"), std::nullopt);
}

TEST(Utf8, CutsAtCharacterBoundaries) {
  // By byte offset, a is at 0, é at 1 and 2, € at 3 to 5, and the size is 6.
  const std::string_view text = "a\xC3\xA9\xE2\x82\xAC";  // a é €
  EXPECT_EQ(first_code_points(text, 0), "");
  EXPECT_EQ(first_code_points(text, 2), "a\xC3\xA9");
  EXPECT_EQ(first_code_points(text, 9), text);
  // A malformed byte counts as one character, so FF and x make up the two.
  EXPECT_EQ(first_code_points("\xFFxy", 2), "\xFFx");
  EXPECT_EQ(floor_char_boundary(text, 1), 1u);
  EXPECT_EQ(floor_char_boundary(text, 2), 1u);
  EXPECT_EQ(floor_char_boundary(text, 5), 3u);
  EXPECT_EQ(floor_char_boundary(text, 6), 6u);
  EXPECT_EQ(floor_char_boundary(text, 60), 6u);
  // The step back is bounded: from offset 5 it passes three continuation bytes, the most a
  // character can have, and stops at 2 instead of running on to the x.
  EXPECT_EQ(floor_char_boundary("x\x80\x80\x80\x80\x80", 5), 2u);
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space("  \t x y \r\n"), "x y");
  // No-break space, ideographic space, line separator and U+0085.
  EXPECT_EQ(trim_white_space("\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8\xC2\x85"), "x");
  // A zero-width space is not white space.
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
  EXPECT_EQ(trim_white_space(" \xC3\xA9 "), "\xC3\xA9");
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \n\t"));
  EXPECT_FALSE(is_blank(" x "));
}

TEST(Utf8, SplitsAtUnicodeWhiteSpace) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(split_white_space("  a\tb  c\n"), (Words{"a", "b", "c"}));
  // An ideographic space separates; quotes mean nothing; a malformed byte is a character.
  EXPECT_EQ(split_white_space("\"a b\"\xE3\x80\x80\xFFx"), (Words{"\"a", "b\"", "\xFFx"}));
  EXPECT_EQ(split_white_space(" \xC2\xA0 "), Words{});
}

TEST(ToValidUtf8, ReplacesEachMaximalInvalidSequence) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  // EF BF BD is U+FFFD in UTF-8. A sequence cut short gives one of them for all its bytes, but ED
  // A0 80 gives three, since A0 cannot follow ED and each byte then stands alone. The NUL case
  // passes its length because a view made from a plain literal would end at the NUL.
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
      {"\xF0\x9F\x98!", "\xEF\xBF\xBD!"},                          // truncated four-byte form
      {std::string_view("\0x", 2), std::string_view("\0x", 2)},      // NUL is text
  };
  for (const auto& c : cases) EXPECT_EQ(to_valid_utf8(c.input), c.expected) << c.input;
}

TEST(AppendUtf8, EncodesEveryLengthAndReplacesWhatIsNoScalarValue) {
  // These are the first and last code points of each encoded length, from one byte (up to 7F) to
  // four (from 10000).
  for (const char32_t point : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string text;
    append_utf8(text, point);
    EXPECT_EQ(decode_utf8(text), std::u32string(1, point)) << static_cast<std::uint32_t>(point);
  }
  // Both ends of the surrogate range and the first value past U+10FFFF.
  for (const char32_t point : {0xD800u, 0xDFFFu, 0x110000u}) {
    std::string text;
    append_utf8(text, point);
    EXPECT_EQ(text, "\xEF\xBF\xBD") << static_cast<std::uint32_t>(point);
  }
}

}  // namespace
}  // namespace tesmari::util
