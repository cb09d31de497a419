#pragma once
// Reading a whole configuration, recipe or script file, as bytes or as UTF-8 text. Only
// regular files are read, and only up to platform::kMaxRegularFileBytes: a FIFO, a device
// or an oversized file is refused at once instead of blocking or filling memory.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace tesmari::util {

// The file's bytes exactly as stored. Fails with the system's error when the file cannot
// be opened or read (a directory gives `is_a_directory`), and with the refusals of
// platform::read_regular_file ("not a regular file", "file is larger than 1 MiB").
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path);

// The file's whole content. Fails as read_file_bytes does, and with
// `illegal_byte_sequence` when the bytes are not valid UTF-8.
std::expected<std::string, std::error_code> read_text_file(const std::filesystem::path& path);

}  // namespace tesmari::util
