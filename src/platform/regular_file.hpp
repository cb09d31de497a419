#pragma once
// Reading regular files without ever waiting on something that is not one: a FIFO, a
// device or a socket named where a file is expected is refused at once. A whole file is
// read only up to kMaxRegularFileBytes; a larger one is read piece by piece through a
// RegularFileReader. Opening is declared here and implemented in posix/ and windows/.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

namespace tesmari::platform {

// The largest file read_regular_file reads: configuration, recipes and launch scripts are
// far smaller, and nothing larger is held in memory on their behalf.
inline constexpr std::size_t kMaxRegularFileBytes = std::size_t{1} << 20;

// The refusals that the system has no error number for.
enum class RegularFileError {
  not_regular = 1,  // the entry is a FIFO, a device, a socket or another special file
  too_large,        // the file holds more than the bytes a read allows
};

const std::error_category& regular_file_category();
std::error_code make_error_code(RegularFileError error);

// A regular file open for reading from its start. Reads block on the disk: a daemon makes
// them on a pool thread. Not safe for concurrent use.
class RegularFileReader {
 public:
  RegularFileReader(RegularFileReader&& other) noexcept;
  RegularFileReader& operator=(RegularFileReader&&) = delete;
  RegularFileReader(const RegularFileReader&) = delete;
  ~RegularFileReader();

  // The file's size when it was opened.
  std::uint64_t size() const { return size_; }

  // Reads the next bytes into `into` and returns how many: all of them unless the end of
  // the file comes first (0 at the end).
  std::expected<std::size_t, std::error_code> read(std::span<char> into);

 private:
  friend std::expected<RegularFileReader, std::error_code> open_regular_file(
      const std::filesystem::path& path);
  RegularFileReader(std::intptr_t handle, std::uint64_t size) : handle_(handle), size_(size) {}

  std::intptr_t handle_;  // POSIX: the descriptor; Windows: the HANDLE; -1 once moved from
  std::uint64_t size_;
};

// Opens the regular file at `path` (links followed). A directory fails with
// `is_a_directory`, any other entry that is not a regular file with
// RegularFileError::not_regular, and the rest with the system's error. Opening never
// waits for a writer (POSIX: O_NONBLOCK, then fstat on the open descriptor, so a swapped
// entry cannot slip in between).
std::expected<RegularFileReader, std::error_code> open_regular_file(
    const std::filesystem::path& path);

// The bytes of the regular file at `path`. Fails as open_regular_file does, with
// RegularFileError::too_large for a file of more than `max_bytes` bytes (also one that
// grows past it while being read), and with the system's error of a failed read.
std::expected<std::string, std::error_code> read_regular_file(
    const std::filesystem::path& path, std::size_t max_bytes = kMaxRegularFileBytes);

}  // namespace tesmari::platform

template <>
struct std::is_error_code_enum<tesmari::platform::RegularFileError> : std::true_type {};
