#pragma once
// Reading a whole regular file without ever waiting on something that is not one: a FIFO,
// a device or a socket named where a file is expected is refused at once, and so is a
// file larger than kMaxRegularFileBytes. Declared here; implemented in posix/ and windows/.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace tesmari::platform {

// The largest file read_regular_file reads unless told otherwise: configuration, recipes
// and launch scripts are far smaller, and nothing larger is held in memory on their
// behalf. The too_large error's message names this limit.
inline constexpr std::size_t kMaxRegularFileBytes = std::size_t{1} << 20;

// The refusals of read_regular_file that the system has no error number for.
enum class RegularFileError {
  not_regular = 1,  // the entry is a FIFO, a device, a socket or another special file
  too_large,        // the file holds more than kMaxRegularFileBytes bytes
};

const std::error_category& regular_file_category();
std::error_code make_error_code(RegularFileError error);

// The bytes of the regular file at `path` (links followed). A directory fails with
// `is_a_directory`, any other entry that is not a regular file with
// RegularFileError::not_regular, a file of more than `max_bytes` bytes (also one that
// grows past it while being read) with RegularFileError::too_large, and the rest with
// the system's error. Opening never waits for a writer (POSIX: O_NONBLOCK, then fstat on
// the open descriptor, so a swapped entry cannot slip in between).
std::expected<std::string, std::error_code> read_regular_file(
    const std::filesystem::path& path, std::size_t max_bytes = kMaxRegularFileBytes);

}  // namespace tesmari::platform

template <>
struct std::is_error_code_enum<tesmari::platform::RegularFileError> : std::true_type {};
