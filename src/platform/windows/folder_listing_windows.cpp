// Windows half of list_folder, written against the documented Win32 API.
#include "platform/folder_listing.hpp"

#include "platform/windows/file_time.hpp"
#include "platform/windows/last_error.hpp"
#include "platform/windows/long_path.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace tesmari::platform {
namespace fs = std::filesystem;
namespace {

bool is_folder(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(long_path_form(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::expected<std::vector<FolderEntry>, std::error_code> list_folder(const fs::path& folder) {
  // An empty path would make the pattern "*", which lists the working folder.
  if (folder.empty()) {
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  }
  WIN32_FIND_DATAW found{};
  // FindExInfoBasic leaves out the short 8.3 names, which nothing here reads.
  const HANDLE search = FindFirstFileExW(long_path_form(folder / L"*").c_str(), FindExInfoBasic,
                                         &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A folder without even "." and ".." (a drive's root) matches nothing.
    if (error == ERROR_FILE_NOT_FOUND && is_folder(folder)) return std::vector<FolderEntry>{};
    return std::unexpected(win32_error(error));
  }
  std::vector<FolderEntry> entries;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") {
      entries.push_back({std::wstring(name), file_time(found.ftLastWriteTime)});
    }
  } while (FindNextFileW(search, &found));
  const DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return std::unexpected(win32_error(error));
  return entries;
}

}  // namespace tesmari::platform
