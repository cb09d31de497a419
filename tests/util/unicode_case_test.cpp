#include "util/unicode_case.hpp"

#include <gtest/gtest.h>

namespace tesmari::util {
namespace {

TEST(ToLowerFull, AppliesTheFullUnicodeMapping) {
  EXPECT_EQ(to_lower_full("Qwen3-8B"), "qwen3-8b");
  EXPECT_EQ(to_lower_full("\xC3\x89\x43OLE"), "\xC3\xA9\x63ole");  // ÉCOLE
  EXPECT_EQ(to_lower_full("\xC4\xB0"), "i\xCC\x87");               // İ -> i + combining dot
  EXPECT_EQ(to_lower_full("\xCE\xA3\xCE\x91\xCE\xA3"),             // ΣΑΣ -> σας
            "\xCF\x83\xCE\xB1\xCF\x82");
  EXPECT_EQ(to_lower_full("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(ToUpperFull, AppliesTheFullUnicodeMapping) {
  EXPECT_EQ(to_upper_full("bf16"), "BF16");
  EXPECT_EQ(to_upper_full("f8_e4m3"), "F8_E4M3");
  EXPECT_EQ(to_upper_full("stra\xC3\x9F"
                          "e"),
            "STRASSE");                            // ß -> SS
  EXPECT_EQ(to_upper_full("\xEF\xAC\x81"), "FI");  // the ligature ﬁ
  EXPECT_EQ(to_upper_full("a\xFF"), "A\xEF\xBF\xBD");
}

// Pure ASCII text takes a shortcut past ICU: each ASCII byte must map exactly as it does
// beside a non-ASCII letter, where ICU maps the whole text.
TEST(UnicodeCase, AsciiTextMapsAsIcuMapsIt) {
  const std::string e_acute = "\xC3\xA9";
  for (int byte = 0; byte < 0x80; ++byte) {
    const std::string ascii(1, static_cast<char>(byte));
    SCOPED_TRACE(byte);
    EXPECT_EQ(to_lower_full(ascii) + e_acute, to_lower_full(ascii + e_acute));
    EXPECT_EQ(to_upper_full(ascii) + "\xC3\x89", to_upper_full(ascii + e_acute));
  }
}

}  // namespace
}  // namespace tesmari::util
