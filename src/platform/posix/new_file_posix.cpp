#include "platform/new_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace tesmari::platform {
namespace {

std::error_code errno_code() {
  return {errno, std::generic_category()};
}

std::error_code closed_file_error() {
  return std::make_error_code(std::errc::bad_file_descriptor);
}

}  // namespace

NewFile::NewFile(NewFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

NewFile::~NewFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::error_code NewFile::write_all(std::string_view bytes) {
  if (handle_ < 0) return closed_file_error();
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_code();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code NewFile::set_permissions(std::filesystem::perms permissions) {
  if (handle_ < 0) return closed_file_error();
  const auto mode = static_cast<mode_t>(permissions & std::filesystem::perms::mask);
  if (::fchmod(static_cast<int>(handle_), mode) != 0) return errno_code();
  return {};
}

std::error_code NewFile::sync() {
  if (handle_ < 0) return closed_file_error();
  if (::fsync(static_cast<int>(handle_)) != 0) return errno_code();
  return {};
}

std::error_code NewFile::close() {
  if (handle_ < 0) return closed_file_error();
  // The descriptor is gone whatever close reports, so it is never closed twice.
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  if (::close(fd) != 0 && errno != EINTR) return errno_code();
  return {};
}

std::expected<NewFile, std::error_code> create_new_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(errno_code());
  return NewFile(fd);
}

std::error_code move_file(const std::filesystem::path& from, const std::filesystem::path& to,
                          Placement placement) {
  if (placement == Placement::Replace) {
    if (::rename(from.c_str(), to.c_str()) != 0) return errno_code();
    return {};
  }
  // A second name, which the system refuses to make over any entry, then the first goes:
  // no moment shows a partial file at `to`.
  if (::link(from.c_str(), to.c_str()) != 0) return errno_code();
  ::unlink(from.c_str());
  return {};
}

}  // namespace tesmari::platform
