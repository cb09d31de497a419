// Windows half of link_target, written against the documented Win32 API.
#include "platform/symbolic_link.hpp"

#include "platform/reparse_data.hpp"
#include "platform/windows/final_entry.hpp"
#include "platform/windows/last_error.hpp"
#include "platform/windows/long_path.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tesmari::platform {
namespace fs = std::filesystem;

std::expected<std::optional<fs::path>, std::error_code> link_target(const fs::path& entry) {
  const std::wstring name = long_path_form(entry);
  // The attributes of the entry itself: a link is not followed.
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_error());
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return std::nullopt;
  const HANDLE handle = CreateFileW(
      name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  const bool read = DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                    static_cast<DWORD>(data.size()), &got, nullptr);
  const DWORD error = read ? ERROR_SUCCESS : GetLastError();
  CloseHandle(handle);
  if (read) {
    const std::optional<std::u16string> target = reparse_link_target(std::span(data).first(got));
    if (!target) return std::nullopt;
    // UTF-16 either way: wchar_t is 16 bits wide on Windows.
    return fs::path(std::wstring(target->begin(), target->end()));
  }
  if (error != ERROR_NOT_A_REPARSE_POINT) return std::unexpected(win32_error(error));
  // Marked, yet without reparse data: Wine's Linux link to a directory. Where it leads in
  // the end stands for its target.
  std::expected<FinalEntry, std::error_code> leads_to = final_entry(entry);
  if (!leads_to) return std::unexpected(leads_to.error());
  // A path that the system cannot name tells nothing of where the link leads.
  if (!leads_to->followed) return std::unexpected(win32_error(ERROR_MORE_DATA));
  if (leads_to->path == entry.lexically_normal()) return std::nullopt;
  return std::move(leads_to->path);
}

}  // namespace tesmari::platform
