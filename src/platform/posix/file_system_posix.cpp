// POSIX half of the file-system calls: the C++ library's own.
#include "platform/file_system.hpp"

namespace tesmari::platform {
namespace fs = std::filesystem;

fs::file_status status(const fs::path& path, std::error_code& ec) {
  return fs::status(path, ec);
}

fs::file_status symlink_status(const fs::path& path, std::error_code& ec) {
  return fs::symlink_status(path, ec);
}

std::uintmax_t file_size(const fs::path& path, std::error_code& ec) {
  return fs::file_size(path, ec);
}

fs::file_time_type last_write_time(const fs::path& path, std::error_code& ec) {
  return fs::last_write_time(path, ec);
}

bool create_directories(const fs::path& path, std::error_code& ec) {
  return fs::create_directories(path, ec);
}

bool remove(const fs::path& path, std::error_code& ec) {
  return fs::remove(path, ec);
}

fs::path canonical(const fs::path& path, std::error_code& ec) {
  return fs::canonical(path, ec);
}

fs::path weakly_canonical(const fs::path& path, std::error_code& ec) {
  return fs::weakly_canonical(path, ec);
}

}  // namespace tesmari::platform
