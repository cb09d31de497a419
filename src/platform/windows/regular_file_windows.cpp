// Windows half of open_regular_file and RegularFileReader, written against the documented
// Win32 API.
#include "platform/regular_file.hpp"

#include "platform/windows/last_error.hpp"
#include "platform/windows/long_path.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <utility>

namespace tesmari::platform {
namespace {

HANDLE handle_of(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

RegularFileReader::RegularFileReader(RegularFileReader&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), size_(other.size_) {}

RegularFileReader::~RegularFileReader() {
  if (handle_of(handle_) != INVALID_HANDLE_VALUE) CloseHandle(handle_of(handle_));
}

std::expected<std::size_t, std::error_code> RegularFileReader::read(std::span<char> into) {
  std::size_t filled = 0;
  while (filled < into.size()) {
    // ReadFile takes a 32-bit count.
    const auto want = static_cast<DWORD>(std::min<std::size_t>(into.size() - filled, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(handle_of(handle_), into.data() + filled, want, &got, nullptr)) {
      return std::unexpected(last_error());
    }
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

std::expected<RegularFileReader, std::error_code> open_regular_file(
    const std::filesystem::path& path) {
  // FILE_FLAG_BACKUP_SEMANTICS opens a directory too, so that it is reported as one.
  const HANDLE handle = CreateFileW(long_path_form(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  // Owns the handle from here on, so that every refusal closes it.
  RegularFileReader file(reinterpret_cast<std::intptr_t>(handle), 0);
  // A pipe, a console or another character device is no regular file.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    return std::unexpected(make_error_code(RegularFileError::not_regular));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return std::unexpected(last_error());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  file.size_ = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return file;
}

}  // namespace tesmari::platform
