#include "util/atomic_file.hpp"

#include <atomic>
#include <cerrno>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "platform/platform.hpp"

namespace tesmari::util {
namespace fs = std::filesystem;
namespace {

constexpr int kNameAttempts = 16;

std::error_code stream_error() {
  if (errno != 0) return {errno, std::generic_category()};
  return std::make_error_code(std::errc::io_error);
}

// A name that no other writer in this or another process picks at the same moment.
fs::path temporary_name(const fs::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint64_t seed = std::random_device{}();
  const std::uint64_t unique = seed ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
  fs::path name = target;
  name += fmt::format(".tmp-{:016x}", unique);
  return name;
}

fs::path resolve_link(const fs::path& target) {
  std::error_code ec;
  if (!fs::is_symlink(target, ec)) return target;
  fs::path resolved = fs::canonical(target, ec);
  return ec ? target : resolved;
}

}  // namespace

std::expected<AtomicFile, std::error_code> AtomicFile::create(const fs::path& target) {
  const fs::path resolved = resolve_link(target);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    fs::path temporary = temporary_name(resolved);
    errno = 0;
    std::ofstream out(temporary, std::ios::binary | std::ios::noreplace);
    if (out) return AtomicFile(resolved, std::move(temporary), std::move(out));
    std::error_code ec;
    if (!fs::exists(temporary, ec)) return std::unexpected(stream_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

AtomicFile::AtomicFile(fs::path target, fs::path temporary, std::ofstream out)
    : target_(std::move(target)), temporary_(std::move(temporary)), out_(std::move(out)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      out_(std::move(other.out_)) {}

AtomicFile::~AtomicFile() {
  if (temporary_.empty()) return;
  out_.close();
  std::error_code ignored;
  fs::remove(temporary_, ignored);
}

std::error_code AtomicFile::write(std::string_view bytes) {
  errno = 0;
  out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out_ ? std::error_code{} : stream_error();
}

std::error_code AtomicFile::set_permissions(fs::perms permissions) {
  std::error_code ec;
  fs::permissions(temporary_, permissions, ec);
  return ec;
}

std::error_code AtomicFile::finish_writing() {
  errno = 0;
  out_.close();
  if (!out_) return stream_error();
  return platform::sync_file(temporary_);
}

std::error_code AtomicFile::commit() {
  if (auto ec = finish_writing()) return ec;
  std::error_code ec;
  const fs::file_status old_status = fs::status(target_, ec);
  if (!ec && fs::exists(old_status)) {
    fs::permissions(temporary_, old_status.permissions(), ec);
    if (ec) return ec;
  }
  fs::rename(temporary_, target_, ec);
  if (ec) return ec;
  temporary_.clear();
  return {};
}

std::error_code AtomicFile::commit_new() {
  if (auto ec = finish_writing()) return ec;
  // A second name for the finished file, which the system refuses to make over any entry,
  // then the temporary name goes: no moment shows a partial file at the target.
  std::error_code ec;
  fs::create_hard_link(temporary_, target_, ec);
  if (ec) return ec;
  fs::remove(temporary_, ec);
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
