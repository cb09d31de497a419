// Windows half of read_regular_file, written against the documented Win32 API.
#include "platform/regular_file.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>

namespace tesmari::platform {
namespace {

std::error_code last_error() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

// Closes the handle when the read ends, however it ends.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes) {
  // FILE_FLAG_BACKUP_SEMANTICS opens a directory too, so that it is reported as one.
  const Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  // A pipe, a console or another character device is no regular file.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    return std::unexpected(make_error_code(RegularFileError::not_regular));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return std::unexpected(last_error());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  const unsigned long long size =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > max_bytes) {
    return std::unexpected(make_error_code(RegularFileError::too_large));
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t filled = 0;
  for (;;) {
    // One byte of room past the limit tells a file that grew beyond it.
    if (filled == bytes.size()) {
      bytes.resize(std::min(bytes.size() * 2 + 4096, max_bytes + 1));
    }
    DWORD got = 0;
    if (!ReadFile(file.get(), bytes.data() + filled, static_cast<DWORD>(bytes.size() - filled),
                  &got, nullptr)) {
      return std::unexpected(last_error());
    }
    if (got == 0) break;
    filled += got;
    if (filled > max_bytes) {
      return std::unexpected(make_error_code(RegularFileError::too_large));
    }
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace tesmari::platform
