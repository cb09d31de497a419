// Windows half of NewFile, create_new_file and move_file, written against the documented
// Win32 API.
#include "platform/new_file.hpp"

#include "platform/windows/long_path.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <utility>

namespace tesmari::platform {
namespace {

// The system's error, with "an entry is at that name" as the portable `file_exists`.
std::error_code file_error() {
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
    return std::make_error_code(std::errc::file_exists);
  }
  return {static_cast<int>(error), std::system_category()};
}

std::error_code closed_file_error() {
  return std::make_error_code(std::errc::bad_file_descriptor);
}

HANDLE file_handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

NewFile::NewFile(NewFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

NewFile::~NewFile() {
  if (file_handle(handle_) != INVALID_HANDLE_VALUE) CloseHandle(file_handle(handle_));
}

std::error_code NewFile::write_all(std::string_view bytes) {
  if (file_handle(handle_) == INVALID_HANDLE_VALUE) return closed_file_error();
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count.
    const auto piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file_handle(handle_), bytes.data(), piece, &written, nullptr))
      return file_error();
    bytes.remove_prefix(written);
  }
  return {};
}

std::error_code NewFile::set_permissions(std::filesystem::perms permissions) {
  if (file_handle(handle_) == INVALID_HANDLE_VALUE) return closed_file_error();
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(file_handle(handle_), FileBasicInfo, &info, sizeof info)) {
    return file_error();
  }
  // Zero times are left as they are; zero attributes would be too, hence NORMAL.
  info.CreationTime.QuadPart = 0;
  info.LastAccessTime.QuadPart = 0;
  info.LastWriteTime.QuadPart = 0;
  info.ChangeTime.QuadPart = 0;
  if ((permissions & std::filesystem::perms::owner_write) == std::filesystem::perms::none) {
    info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  } else {
    info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  }
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(file_handle(handle_), FileBasicInfo, &info, sizeof info)) {
    return file_error();
  }
  return {};
}

std::error_code NewFile::sync() {
  if (file_handle(handle_) == INVALID_HANDLE_VALUE) return closed_file_error();
  if (!FlushFileBuffers(file_handle(handle_))) return file_error();
  return {};
}

std::error_code NewFile::close() {
  if (file_handle(handle_) == INVALID_HANDLE_VALUE) return closed_file_error();
  if (!CloseHandle(file_handle(std::exchange(handle_, -1)))) return file_error();
  return {};
}

std::expected<NewFile, std::error_code> create_new_file(const std::filesystem::path& path) {
  // CREATE_NEW fails on any entry at the name; FILE_FLAG_OPEN_REPARSE_POINT keeps a link
  // there from being followed. No security attributes: the handle is not inherited.
  const HANDLE handle = CreateFileW(
      long_path_form(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(file_error());
  return NewFile(reinterpret_cast<std::intptr_t>(handle));
}

std::error_code move_file(const std::filesystem::path& from, const std::filesystem::path& to,
                          Placement placement) {
  DWORD flags = MOVEFILE_WRITE_THROUGH;
  if (placement == Placement::Replace) flags |= MOVEFILE_REPLACE_EXISTING;
  if (!MoveFileExW(long_path_form(from).c_str(), long_path_form(to).c_str(), flags))
    return file_error();
  return {};
}

}  // namespace tesmari::platform
