#pragma once
// Reading a whole configuration, recipe or script file, as bytes or as UTF-8 text. Only
// regular files are read, and only up to platform::kMaxRegularFileBytes: a FIFO, a device
// or an oversized file is refused at once instead of blocking or filling memory.
//
// Files that people edit on Windows may start with a UTF-8 byte order mark (Notepad's
// "UTF-8 with BOM", PowerShell 5's `Set-Content -Encoding UTF8`), or be UTF-16 text
// altogether (PowerShell 5's `>`). The text readers here set the mark aside, so no reader
// ever sees it, and name UTF-16 in their refusal instead of failing like any other bytes
// that are not UTF-8.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tesmari::util {

// The UTF-8 encoding of U+FEFF, as a byte order mark at the start of a text file.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// The refusals of a text file in an encoding other than UTF-8 that the readers recognise
// by its byte order mark; their messages name the encoding.
enum class TextEncodingError {
  utf16_little_endian = 1,
  utf16_big_endian,
};

const std::error_category& text_encoding_category();
std::error_code make_error_code(TextEncodingError error);

// Whether a text file starts with the UTF-8 byte order mark.
enum class ByteOrderMark : std::uint8_t { Absent, Present };

// A text file's content as an editor changes it: the text without the byte order mark the
// file may start with, and whether it had one, so that the edited text goes back with it.
struct EditableText {
  std::string text;
  ByteOrderMark mark = ByteOrderMark::Absent;
};

// The bytes of a text file holding `text`: behind the UTF-8 byte order mark when `mark`
// is Present.
std::string text_file_bytes(std::string_view text, ByteOrderMark mark);

// The file's bytes exactly as stored. Fails with the system's error when the file cannot
// be opened or read (a directory gives `is_a_directory`), and with the refusals of
// platform::read_regular_file ("not a regular file", "file is larger than 1 MiB").
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path);

// The file's whole content without a leading UTF-8 byte order mark. Fails as
// read_file_bytes does, with a TextEncodingError when the file starts with a UTF-16 byte
// order mark, and with `illegal_byte_sequence` when the bytes are not valid UTF-8.
std::expected<std::string, std::error_code> read_text_file(const std::filesystem::path& path);

// read_text_file's text together with whether the file had the byte order mark.
std::expected<EditableText, std::error_code> read_editable_text_file(
    const std::filesystem::path& path);

}  // namespace tesmari::util

template <>
struct std::is_error_code_enum<tesmari::util::TextEncodingError> : std::true_type {};
