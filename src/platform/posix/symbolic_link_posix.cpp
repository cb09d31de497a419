#include "platform/symbolic_link.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace tesmari::platform {

std::expected<std::optional<std::filesystem::path>, std::error_code> link_target(
    const std::filesystem::path& entry) {
  struct stat info {};
  if (::lstat(entry.c_str(), &info) != 0) {
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  if (!S_ISLNK(info.st_mode)) return std::nullopt;
  // st_size is the target's length as the link was looked at; a link re-pointed since may
  // hold a longer one, which fills the buffer: then it is read again into a larger one.
  std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
  for (;;) {
    const ssize_t got = ::readlink(entry.c_str(), target.data(), target.size());
    if (got < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    if (static_cast<std::size_t>(got) < target.size()) {
      target.resize(static_cast<std::size_t>(got));
      return std::filesystem::path(std::move(target));
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace tesmari::platform
