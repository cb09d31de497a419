// Windows half of link_target, written against the documented Win32 API and the
// documented layout of the reparse data that FSCTL_GET_REPARSE_POINT gives.
#include "platform/symbolic_link.hpp"

#include "platform/windows/final_path.hpp"
#include "platform/windows/long_path.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesmari::platform {
namespace fs = std::filesystem;
namespace {

// The reparse data buffer: a 32-bit tag, the 16-bit length of the data after the
// 8-byte header, 16 reserved bits. The data of a symbolic link and of a junction (a
// mount point) start alike: the byte offset and length of the substitute name, then of
// the print name, four 16-bit numbers, both names counted from the start of the path
// buffer of UTF-16 text; a symbolic link's have a 32-bit flags word before that buffer.
constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kNameFieldsBytes = 8;
constexpr std::size_t kFlagsBytes = 4;
// The flag of a symbolic link whose substitute name is relative to the link's folder.
constexpr std::uint32_t kSymlinkRelative = 1;

std::error_code last_error() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

template <typename T>
T read_at(std::span<const unsigned char> bytes, std::size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// An absolute substitute name in the system's own form, "\??\C:\x" or
// "\??\UNC\server\share", as the path a program names: "C:\x", "\\server\share".
// Nothing for a name that no such path names (a volume without a drive letter).
std::optional<fs::path> program_path(std::wstring_view name) {
  constexpr std::wstring_view kPrefix = LR"(\??\)";
  constexpr std::wstring_view kSharePrefix = LR"(\??\UNC\)";
  if (name.starts_with(kSharePrefix)) {
    return fs::path(LR"(\\)" + std::wstring(name.substr(kSharePrefix.size())));
  }
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  if (name.size() < 2 || name[1] != L':') return std::nullopt;
  return fs::path(name);
}

// The target that reparse data names; nothing when it is no symbolic link or junction,
// or names no path a program can follow, or is cut short.
std::optional<fs::path> target_in(std::span<const unsigned char> data) {
  if (data.size() < kHeaderBytes + kNameFieldsBytes) return std::nullopt;
  const auto tag = read_at<std::uint32_t>(data, 0);
  const bool symlink = tag == IO_REPARSE_TAG_SYMLINK;
  if (!symlink && tag != IO_REPARSE_TAG_MOUNT_POINT) return std::nullopt;
  const auto name_offset = read_at<std::uint16_t>(data, kHeaderBytes);
  const auto name_bytes = read_at<std::uint16_t>(data, kHeaderBytes + 2);
  std::size_t names_at = kHeaderBytes + kNameFieldsBytes;
  bool relative = false;
  if (symlink) {
    if (data.size() < names_at + kFlagsBytes) return std::nullopt;
    relative = (read_at<std::uint32_t>(data, names_at) & kSymlinkRelative) != 0;
    names_at += kFlagsBytes;
  }
  if (names_at + name_offset + name_bytes > data.size()) return std::nullopt;
  std::wstring name(name_bytes / sizeof(wchar_t), L'\0');
  std::memcpy(name.data(), data.data() + names_at + name_offset, name.size() * sizeof(wchar_t));
  if (relative) return fs::path(std::move(name));
  return program_path(name);
}

}  // namespace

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
  if (read) return target_in(std::span(data).first(got));
  if (error != ERROR_NOT_A_REPARSE_POINT) {
    return std::unexpected(std::error_code(static_cast<int>(error), std::system_category()));
  }
  // Marked, yet without reparse data: Wine's Linux link to a directory. Where it leads in
  // the end stands for its target.
  std::expected<fs::path, std::error_code> leads_to = final_path(entry);
  if (!leads_to) return std::unexpected(leads_to.error());
  if (*leads_to == entry.lexically_normal()) return std::nullopt;
  return std::move(*leads_to);
}

}  // namespace tesmari::platform
