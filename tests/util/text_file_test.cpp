#include "util/text_file.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tesmari::util {
namespace {

using test_support::TempDir;

TEST(ReadTextFile, ReadsUtf8AndRefusesTheRest) {
  TempDir dir;
  EXPECT_EQ(read_text_file(dir.write("ok.txt", "a\r\nb\xC3\xA9")), "a\r\nb\xC3\xA9");
  EXPECT_EQ(read_text_file(dir.write("bad.txt", "a\xFF")).error(),
            std::make_error_code(std::errc::illegal_byte_sequence));
  EXPECT_EQ(read_text_file(dir.make_dir("sub")).error(),
            std::make_error_code(std::errc::is_a_directory));
  EXPECT_EQ(read_text_file(dir / "missing").error(),
            std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST(ReadFileBytes, KeepsEveryByte) {
  TempDir dir;
  const std::string bytes("a\xFF\0\r\n", 5);
  EXPECT_EQ(read_file_bytes(dir.write("raw.bin", bytes)), bytes);
  EXPECT_EQ(read_file_bytes(dir.make_dir("sub")).error(),
            std::make_error_code(std::errc::is_a_directory));
}

}  // namespace
}  // namespace tesmari::util
