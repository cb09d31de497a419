// Windows half of the file-system calls, written against the documented Win32 API: every
// path reaches the system through long_path_form.
#include "platform/file_system.hpp"

#include "platform/symbolic_link.hpp"
#include "platform/windows/file_time.hpp"
#include "platform/windows/final_entry.hpp"
#include "platform/windows/last_error.hpp"
#include "platform/windows/long_path.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <expected>
#include <string>
#include <utility>

namespace tesmari::platform {
namespace fs = std::filesystem;
namespace {

// What the calls here read of an entry.
struct Information {
  DWORD attributes = 0;
  std::uint64_t size = 0;
  FILETIME written{};
};

// The errors that mean nothing is at the path (or no entry can be, as for a name that a
// path cannot hold): the status of such a path is not_found.
bool names_nothing(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_NOT_READY:
      return true;
    default:
      return false;
  }
}

// The entry itself, a link among them.
std::expected<Information, DWORD> own_information(const std::wstring& name) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) {
    return std::unexpected(GetLastError());
  }
  return Information{
      .attributes = data.dwFileAttributes,
      .size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
      .written = data.ftLastWriteTime,
  };
}

// The entry that the path leads to, every link followed.
std::expected<Information, DWORD> final_information(const fs::path& path) {
  const std::wstring name = long_path_form(path);
  std::expected<Information, DWORD> own = own_information(name);
  if (!own || (own->attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return own;
  // Opening follows the links; FILE_FLAG_BACKUP_SEMANTICS opens a directory too, and
  // asking for the attributes alone conflicts with no other opener's sharing.
  const HANDLE handle = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(GetLastError());
  BY_HANDLE_FILE_INFORMATION information{};
  const bool read = GetFileInformationByHandle(handle, &information);
  const DWORD error = read ? ERROR_SUCCESS : GetLastError();
  CloseHandle(handle);
  if (!read) return std::unexpected(error);
  return Information{
      .attributes = information.dwFileAttributes,
      .size =
          (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow,
      .written = information.ftLastWriteTime,
  };
}

fs::perms permissions_of(DWORD attributes) {
  constexpr fs::perms kWrite =
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? fs::perms::all & ~kWrite : fs::perms::all;
}

fs::file_status status_of(const std::expected<Information, DWORD>& information,
                          std::error_code& ec) {
  if (!information) {
    ec = win32_error(information.error());
    return fs::file_status(names_nothing(information.error()) ? fs::file_type::not_found
                                                              : fs::file_type::none);
  }
  ec.clear();
  const fs::file_type type = (information->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                                 ? fs::file_type::directory
                                 : fs::file_type::regular;
  return fs::file_status(type, permissions_of(information->attributes));
}

}  // namespace

fs::file_status status(const fs::path& path, std::error_code& ec) {
  return status_of(final_information(path), ec);
}

fs::file_status symlink_status(const fs::path& path, std::error_code& ec) {
  const std::expected<Information, DWORD> own = own_information(long_path_form(path));
  fs::file_status status = status_of(own, ec);
  if (own && (own->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    const auto target = link_target(path);
    if (target && *target) status.type(fs::file_type::symlink);
  }
  return status;
}

std::uintmax_t file_size(const fs::path& path, std::error_code& ec) {
  const std::expected<Information, DWORD> information = final_information(path);
  if (!information) {
    ec = win32_error(information.error());
    return static_cast<std::uintmax_t>(-1);
  }
  if ((information->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ec = std::make_error_code(std::errc::is_a_directory);
    return static_cast<std::uintmax_t>(-1);
  }
  ec.clear();
  return information->size;
}

fs::file_time_type last_write_time(const fs::path& path, std::error_code& ec) {
  const std::expected<Information, DWORD> information = final_information(path);
  if (!information) {
    ec = win32_error(information.error());
    return fs::file_time_type::min();
  }
  ec.clear();
  return file_time(information->written);
}

bool create_directories(const fs::path& path, std::error_code& ec) {
  if (path.empty()) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  // "a\b\" is the folder "a\b".
  if (path.has_relative_path() && !path.has_filename()) {
    return platform::create_directories(path.parent_path(), ec);
  }
  const fs::file_status now = platform::status(path, ec);
  if (fs::is_directory(now)) {
    ec.clear();
    return false;
  }
  if (fs::exists(now)) {
    ec = std::make_error_code(std::errc::not_a_directory);
    return false;
  }
  if (now.type() != fs::file_type::not_found) return false;
  // The folders on the way first; a root that is missing (a drive that does not exist)
  // fails below.
  if (path.has_relative_path()) {
    platform::create_directories(path.parent_path(), ec);
    if (ec) return false;
  }
  if (CreateDirectoryW(long_path_form(path).c_str(), nullptr)) {
    ec.clear();
    return true;
  }
  const DWORD error = GetLastError();
  // Made meanwhile by another caller.
  if (error == ERROR_ALREADY_EXISTS && fs::is_directory(platform::status(path, ec))) {
    ec.clear();
    return false;
  }
  ec = win32_error(error);
  return false;
}

bool remove(const fs::path& path, std::error_code& ec) {
  const std::wstring name = long_path_form(path);
  const std::expected<Information, DWORD> own = own_information(name);
  if (!own) {
    if (names_nothing(own.error())) {
      ec.clear();
    } else {
      ec = win32_error(own.error());
    }
    return false;
  }
  // A link to a folder goes as a folder does, without what it leads to.
  const bool removed = (own->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                           ? RemoveDirectoryW(name.c_str())
                           : DeleteFileW(name.c_str());
  if (!removed) {
    ec = last_error();
    return false;
  }
  ec.clear();
  return true;
}

fs::path canonical(const fs::path& path, std::error_code& ec) {
  std::expected<FinalEntry, std::error_code> entry = final_entry(path);
  if (!entry) {
    ec = entry.error();
    return {};
  }
  ec.clear();
  return std::move(entry->path);
}

fs::path weakly_canonical(const fs::path& path, std::error_code& ec) {
  const fs::file_status whole = platform::status(path, ec);
  if (fs::exists(whole)) return platform::canonical(path, ec);
  if (!fs::status_known(whole)) return {};
  // The leading components that name an entry, made canonical, and the rest after them.
  fs::path existing;
  auto component = path.begin();
  for (; component != path.end(); ++component) {
    fs::path longer = existing / *component;
    const fs::file_status found = platform::status(longer, ec);
    if (!fs::status_known(found)) return {};
    if (!fs::exists(found)) break;
    existing = std::move(longer);
  }
  ec.clear();
  fs::path result = existing.empty() ? existing : platform::canonical(existing, ec);
  if (ec) return {};
  for (; component != path.end(); ++component) result /= *component;
  return result.lexically_normal();
}

}  // namespace tesmari::platform
