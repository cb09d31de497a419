#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tesmari::platform {
namespace {

std::error_code system_error() {
  return {errno, std::generic_category()};
}

// Closes the descriptor when the read ends, however it ends.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return std::unexpected(system_error());
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return std::unexpected(system_error());
  if (S_ISDIR(status.st_mode)) {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  if (!S_ISREG(status.st_mode))
    return std::unexpected(make_error_code(RegularFileError::not_regular));
  if (static_cast<std::uintmax_t>(status.st_size) > max_bytes) {
    return std::unexpected(make_error_code(RegularFileError::too_large));
  }
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t filled = 0;
  for (;;) {
    // One byte of room past the limit tells a file that grew beyond it.
    if (filled == bytes.size()) bytes.resize(std::min(bytes.size() * 2 + 4096, max_bytes + 1));
    const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error());
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
    if (filled > max_bytes) {
      return std::unexpected(make_error_code(RegularFileError::too_large));
    }
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace tesmari::platform
