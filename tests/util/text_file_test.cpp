/*
 * Checks reading files as UTF-8 text, as editable text with its byte order mark remembered, and as
 * raw bytes. The text readers validate the encoding and set a leading mark aside, while
 * read_file_bytes returns the content untouched. Directories, special files and files over the
 * size limit are refused with an error code, which the tests compare exactly so that callers can
 * tell the causes apart.
 */
#include "util/text_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/regular_file.hpp"
#include "support/temp_dir.hpp"

namespace tesmari::util {
namespace {

using test_support::TempDir;

TEST(ReadTextFile, ReadsUtf8AndRefusesTheRest) {
  TempDir dir;
  // Line endings come back as stored: the carriage return is not dropped.
  EXPECT_EQ(read_text_file(dir.write("ok.txt", "a\r\nb\xC3\xA9")), "a\r\nb\xC3\xA9");
  EXPECT_EQ(read_text_file(dir.write("bad.txt", "a\xFF")).error(),
            std::make_error_code(std::errc::illegal_byte_sequence));
  EXPECT_EQ(read_text_file(dir.make_dir("sub")).error(),
            std::make_error_code(std::errc::is_a_directory));
  EXPECT_EQ(read_text_file(dir / "missing").error(),
            std::make_error_code(std::errc::no_such_file_or_directory));
}

// What Windows editors save: Notepad and PowerShell 5's Set-Content put a UTF-8 byte order
// mark first, PowerShell 5's ">" writes UTF-16.
TEST(ReadTextFile, SetsAByteOrderMarkAsideAndNamesUtf16) {
  TempDir dir;
  // Only one mark at the very start is set aside. A later one, or the second of two, stays in the
  // text.
  const struct {
    std::string_view bytes;
    std::string_view text;
    ByteOrderMark mark;
  } readable[] = {
      {"\xEF\xBB\xBF[daemon]\r\n", "[daemon]\r\n", ByteOrderMark::Present},
      {"\xEF\xBB\xBF", "", ByteOrderMark::Present},
      {"[daemon]\xEF\xBB\xBF", "[daemon]\xEF\xBB\xBF", ByteOrderMark::Absent},
      {"\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx", ByteOrderMark::Present},
  };
  for (const auto& c : readable) {
    const auto path = dir.write("bom.txt", c.bytes);
    EXPECT_EQ(read_text_file(path), c.text) << c.bytes;
    const auto file = read_editable_text_file(path);
    ASSERT_TRUE(file) << c.bytes;
    EXPECT_EQ(file->mark, c.mark) << c.bytes;
    // Putting text and mark together again must give the original bytes, so that an edit does not
    // add or lose a mark.
    EXPECT_EQ(text_file_bytes(file->text, file->mark), c.bytes);
  }

  using namespace std::string_view_literals;
  // The sv suffix keeps the NUL bytes of the UTF-16 samples, which would otherwise end the
  // literal. The last case shows that the text after a UTF-8 mark is still validated.
  const struct {
    std::string_view bytes;
    std::error_code error;
  } refused[] = {
      {"\xFF\xFE[\0d\0\r\0\n\0"sv, TextEncodingError::utf16_little_endian},
      {"\xFE\xFF\0[\0d"sv, TextEncodingError::utf16_big_endian},
      {"\xEF\xBB\xBF\xFF", std::make_error_code(std::errc::illegal_byte_sequence)},
  };
  for (const auto& c : refused) {
    const auto path = dir.write("foreign.txt", c.bytes);
    EXPECT_EQ(read_text_file(path).error(), c.error);
    EXPECT_EQ(read_editable_text_file(path).error(), c.error);
  }
  EXPECT_EQ(make_error_code(TextEncodingError::utf16_little_endian).message(),
            "the file is UTF-16 (little-endian) text, not UTF-8; save it as UTF-8");
}

TEST(ReadFileBytes, KeepsEveryByte) {
  TempDir dir;
  // The explicit length of 5 is needed because the third byte is a NUL.
  const std::string bytes("a\xFF\0\r\n", 5);
  EXPECT_EQ(read_file_bytes(dir.write("raw.bin", bytes)), bytes);
  EXPECT_EQ(read_file_bytes(dir.make_dir("sub")).error(),
            std::make_error_code(std::errc::is_a_directory));
}

// A FIFO with no writer would block an open for reading, and /dev/zero never ends: both
// are refused at once, as is a file over the size limit.
TEST(ReadFileBytes, ReadsOnlyRegularFilesUpToTheLimit) {
  TempDir dir;
  const auto fifo = dir / "pipe.toml";
  // Created without a writer, so a reader that opened it in blocking mode would hang the test
  // here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto not_regular = make_error_code(platform::RegularFileError::not_regular);
  EXPECT_EQ(read_text_file(fifo).error(), not_regular);
  EXPECT_EQ(read_file_bytes("/dev/zero").error(), not_regular);
  EXPECT_EQ(not_regular.message(), "not a regular file");

  // The limit is inclusive: a file of exactly this size is read, and one byte more is refused.
  const std::string limit(platform::kMaxRegularFileBytes, 'a');
  EXPECT_EQ(read_file_bytes(dir.write("limit", limit))->size(), limit.size());
  const auto too_large = read_file_bytes(dir.write("over", limit + "a"));
  EXPECT_EQ(too_large.error(), make_error_code(platform::RegularFileError::too_large));
  EXPECT_EQ(too_large.error().message(), "file is larger than 1 MiB");
}

}  // namespace
}  // namespace tesmari::util
