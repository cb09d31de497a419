#pragma once
// Reading a whole file, as bytes or as UTF-8 text.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace tesmari::util {

// The file's bytes exactly as stored. Fails with the system's error when the file cannot
// be opened or read (a directory gives `is_a_directory`).
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path);

// The file's whole content. Fails with the system's error when the file cannot be
// opened or read (a directory gives `is_a_directory`), and with `illegal_byte_sequence`
// when the bytes are not valid UTF-8.
std::expected<std::string, std::error_code> read_text_file(const std::filesystem::path& path);

}  // namespace tesmari::util
