// The final entry of a path, written against the documented Win32 API.
#include "platform/windows/final_entry.hpp"

#include "platform/windows/last_error.hpp"
#include "platform/windows/long_path.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tesmari::platform {
namespace {

namespace fs = std::filesystem;

// "\\?\C:\x" as "C:\x" and "\\?\UNC\server\share" as "\\server\share": the form every
// other path of the program has, which the Win32 calls take through long_path_form.
std::wstring ordinary_form(std::wstring text) {
  constexpr std::wstring_view kLongPrefix = LR"(\\?\)";
  constexpr std::wstring_view kLongSharePrefix = LR"(\\?\UNC\)";
  if (text.starts_with(kLongSharePrefix)) return LR"(\\)" + text.substr(kLongSharePrefix.size());
  const std::wstring_view rest = std::wstring_view(text).substr(
      text.starts_with(kLongPrefix) ? kLongPrefix.size() : text.size());
  if (rest.size() >= 2 && rest[1] == L':') return std::wstring(rest);
  return text;
}

// The path that the system gives for the entry open as `handle`; nothing where it cannot
// give one (Wine past about 260 characters).
std::expected<std::optional<fs::path>, std::error_code> system_path(HANDLE handle) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    // The length without the terminating null when the path fits, else the room it needs
    // with the null; 0 on an error. The system never fails with ERROR_MORE_DATA (a path
    // too long for the room gives the room it needs); Wine does past its own limit.
    const DWORD length =
        GetFinalPathNameByHandleW(handle, text.data(), static_cast<DWORD>(text.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      const DWORD error = GetLastError();
      if (error == ERROR_MORE_DATA) return std::nullopt;
      return std::unexpected(win32_error(error));
    }
    const bool fits = length < text.size();
    text.resize(length);
    if (fits) {
      fs::path path = ordinary_form(std::move(text));
      return path;
    }
  }
}

std::expected<FinalEntry, std::error_code> final_entry_of(HANDLE handle, const fs::path& given) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) return std::unexpected(last_error());
  FinalEntry entry;
  entry.volume = information.dwVolumeSerialNumber;
  entry.number =
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  entry.directory = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  std::expected<std::optional<fs::path>, std::error_code> path = system_path(handle);
  if (!path) return std::unexpected(path.error());
  entry.followed = path->has_value();
  if (entry.followed) {
    entry.path = std::move(**path);
  } else {
    std::error_code ec;
    entry.path = fs::absolute(given, ec).lexically_normal();
    if (ec) return std::unexpected(ec);
  }
  return entry;
}

}  // namespace

std::expected<FinalEntry, std::error_code> final_entry(const std::filesystem::path& path) {
  // FILE_FLAG_BACKUP_SEMANTICS opens a directory too; no access to the contents is asked.
  const HANDLE handle = CreateFileW(long_path_form(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  std::expected<FinalEntry, std::error_code> entry = final_entry_of(handle, path);
  CloseHandle(handle);
  return entry;
}

}  // namespace tesmari::platform
