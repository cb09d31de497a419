#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tesmari::platform {
namespace {

std::error_code system_error() {
  return {errno, std::generic_category()};
}

}  // namespace

RegularFileReader::RegularFileReader(RegularFileReader&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), size_(other.size_) {}

RegularFileReader::~RegularFileReader() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::expected<std::size_t, std::error_code> RegularFileReader::read(std::span<char> into) {
  std::size_t filled = 0;
  while (filled < into.size()) {
    const ssize_t got =
        ::read(static_cast<int>(handle_), into.data() + filled, into.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error());
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

std::expected<RegularFileReader, std::error_code> open_regular_file(
    const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) return std::unexpected(system_error());
  // Owns the descriptor from here on, so that every refusal closes it.
  RegularFileReader file(descriptor, 0);
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return std::unexpected(system_error());
  if (S_ISDIR(status.st_mode)) {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected(make_error_code(RegularFileError::not_regular));
  }
  file.size_ = static_cast<std::uint64_t>(status.st_size);
  return file;
}

}  // namespace tesmari::platform
