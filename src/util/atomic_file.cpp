#include "util/atomic_file.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "platform/platform.hpp"

namespace tesmari::util {
namespace fs = std::filesystem;
namespace {

constexpr int kNameAttempts = 100;

std::error_code last_error() {
  return {errno != 0 ? errno : EIO, std::system_category()};
}

// Creates a file beside `target` that did not exist before, under a name no other
// writer uses at the same time.
std::optional<std::ofstream> create_temporary(const fs::path& target, fs::path& temporary) {
  static std::atomic<std::uint64_t> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temporary = target;
    temporary += fmt::format(".tmp-{:x}-{}", stamp, counter++);
    std::ofstream out(temporary, std::ios::binary | std::ios::out | std::ios::noreplace);
    if (out) return out;
    if (!fs::exists(temporary)) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, std::error_code> write_file_atomically(const fs::path& target,
                                                           std::string_view content) {
  fs::path temporary;
  errno = 0;
  auto out = create_temporary(target, temporary);
  if (!out) return std::unexpected(last_error());
  out->write(content.data(), static_cast<std::streamsize>(content.size()));
  out->close();
  std::error_code ec;
  if (!*out) ec = last_error();
  if (!ec) ec = platform::sync_file(temporary);
  if (!ec) fs::rename(temporary, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return std::unexpected(ec);
  }
  return {};
}

}  // namespace tesmari::util
