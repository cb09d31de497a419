/*
 * Checks that reparse_link_target turns the raw bytes of a reparse point into the path a program
 * would use. reparse_data builds those bytes by hand, so the cases need no real link and no
 * particular file system. One test compares whole buffers with the expected target, the other
 * feeds every shorter prefix of a valid buffer.
 */
#include "platform/reparse_data.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tesmari::platform {
namespace {

constexpr std::uint32_t kSymbolicLink = 0xA000000C;
constexpr std::uint32_t kMountPoint = 0xA0000003;

// Reparse data laid out as the system gives it: the header, the offsets and lengths of
// the substitute and print names (the print name first in the buffer, as the system
// writes them), a symbolic link's flags, then the names.
std::vector<unsigned char> reparse_data(std::uint32_t tag, std::u16string_view substitute,
                                        std::u16string_view print, std::uint32_t flags = 0) {
  std::vector<unsigned char> data;
  // Appends the bytes as they lie in memory, so numbers take the host's byte order.
  const auto put = [&data](const void* bytes, std::size_t size) {
    const auto* begin = static_cast<const unsigned char*>(bytes);
    data.insert(data.end(), begin, begin + size);
  };
  const auto put16 = [&put](std::size_t value) {
    const auto narrow = static_cast<std::uint16_t>(value);
    put(&narrow, sizeof narrow);
  };
  const std::size_t print_bytes = print.size() * 2;
  const std::size_t substitute_bytes = substitute.size() * 2;
  const bool link = tag == kSymbolicLink;
  put(&tag, sizeof tag);
  // The length leaves out the 8 bytes of tag, length and reserved field. For the absolute link
  // below: 8 + 4 + 18 + 26 = 56, in a buffer of 64 bytes.
  put16(8 + (link ? 4 : 0) + print_bytes + substitute_bytes);
  put16(0);
  // Offset and length of the substitute name, in bytes from the start of the names: it follows the
  // print name, so its offset is the print name's size.
  put16(print_bytes);
  put16(substitute_bytes);
  put16(0);
  put16(print_bytes);
  if (link) put(&flags, sizeof flags);
  put(print.data(), print_bytes);
  put(substitute.data(), substitute_bytes);
  return data;
}

TEST(ReparseLinkTarget, ReadsTheSubstituteNameOfALinkOrAJunctionAsAProgramNamesIt) {
  const struct {
    const char* what;
    std::vector<unsigned char> data;
    std::optional<std::u16string> target;
  } cases[] = {
      {"an absolute link", reparse_data(kSymbolicLink, u"\\??\\C:\\models", u"C:\\models"),
       u"C:\\models"},
      {"a relative link", reparse_data(kSymbolicLink, u"..\\b", u"..\\b", 1), u"..\\b"},
      {"a link to a share",
       reparse_data(kSymbolicLink, u"\\??\\UNC\\server\\share\\x", u"\\\\server\\share\\x"),
       u"\\\\server\\share\\x"},
      {"a junction", reparse_data(kMountPoint, u"\\??\\D:\\recipes", u"D:\\recipes"),
       u"D:\\recipes"},
      {"a junction without a print name", reparse_data(kMountPoint, u"\\??\\D:\\r", u""),
       u"D:\\r"},
      {"a volume mounted in a folder",
       reparse_data(kMountPoint, u"\\??\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\", u""),
       std::nullopt},
      {"another kind of reparse point", reparse_data(0x9000001A, u"\\??\\C:\\x", u""),
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(reparse_link_target(c.data), c.target) << c.what;
}

TEST(ReparseLinkTarget, RefusesDataCutShort) {
  const std::vector<unsigned char> whole =
      reparse_data(kSymbolicLink, u"\\??\\C:\\models", u"C:\\models");
  ASSERT_TRUE(reparse_link_target(whole));
  // The substitute name ends the buffer, so even a cut of one byte shortens it. Size 0 covers
  // empty input.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    EXPECT_EQ(reparse_link_target(std::span(whole).first(size)), std::nullopt) << size;
  }
}

}  // namespace
}  // namespace tesmari::platform
