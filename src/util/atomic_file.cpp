#include "util/atomic_file.hpp"

#include <atomic>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "platform/file_system.hpp"
#include "util/path_text.hpp"

namespace tesmari::util {
namespace fs = std::filesystem;
namespace {

constexpr int kNameAttempts = 16;

// A name that no other writer in this or another process picks at the same moment.
fs::path temporary_name(const fs::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint64_t seed = std::random_device{}();
  const std::uint64_t unique = seed ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
  fs::path name = target;
  name += utf8_path(fmt::format(".tmp-{:016x}", unique));
  return name;
}

fs::path resolve_link(const fs::path& target) {
  std::error_code ec;
  if (!fs::is_symlink(platform::symlink_status(target, ec))) return target;
  fs::path resolved = platform::canonical(target, ec);
  return ec ? target : resolved;
}

}  // namespace

std::expected<AtomicFile, std::error_code> AtomicFile::create(const fs::path& target) {
  const fs::path resolved = resolve_link(target);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    fs::path temporary = temporary_name(resolved);
    auto file = platform::create_new_file(temporary);
    if (file) return AtomicFile(resolved, std::move(temporary), std::move(*file));
    if (file.error() != std::errc::file_exists) return std::unexpected(file.error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

AtomicFile::AtomicFile(fs::path target, fs::path temporary, platform::NewFile file)
    : target_(std::move(target)), temporary_(std::move(temporary)), file_(std::move(file)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      file_(std::move(other.file_)) {}

AtomicFile::~AtomicFile() {
  if (temporary_.empty()) return;
  // Closed first: Windows removes no file that is still open.
  file_.close();
  std::error_code ignored;
  platform::remove(temporary_, ignored);
}

std::error_code AtomicFile::write(std::string_view bytes) {
  return file_.write_all(bytes);
}

std::error_code AtomicFile::set_permissions(fs::perms permissions) {
  return file_.set_permissions(permissions);
}

std::error_code AtomicFile::finish_writing() {
  if (auto ec = file_.sync()) return ec;
  return file_.close();
}

std::error_code AtomicFile::commit() {
  std::error_code ec;
  const fs::file_status old_status = platform::status(target_, ec);
  if (!ec && fs::exists(old_status)) {
    if (auto kept = file_.set_permissions(old_status.permissions())) return kept;
  }
  if (auto finished = finish_writing()) return finished;
  if (auto moved = platform::move_file(temporary_, target_, platform::Placement::Replace)) {
    return moved;
  }
  temporary_.clear();
  return {};
}

std::error_code AtomicFile::commit_new() {
  if (auto finished = finish_writing()) return finished;
  if (auto moved = platform::move_file(temporary_, target_, platform::Placement::OnlyNew)) {
    return moved;
  }
  temporary_.clear();
  return {};
}

std::error_code write_file_atomically(const fs::path& target, std::string_view bytes) {
  auto file = AtomicFile::create(target);
  if (!file) return file.error();
  if (auto ec = file->write(bytes)) return ec;
  return file->commit();
}

}  // namespace tesmari::util
