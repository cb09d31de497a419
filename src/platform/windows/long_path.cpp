// The long form of Windows paths, written against the documented Win32 naming rules.
#include "platform/windows/long_path.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string_view>
#include <system_error>

namespace tesmari::platform {

std::wstring long_path_form(const std::filesystem::path& path) {
  constexpr std::size_t kShortLimit = MAX_PATH - 12;
  constexpr std::wstring_view kLongPrefix = LR"(\\?\)";
  constexpr std::wstring_view kDevicePrefix = LR"(\\.\)";
  constexpr std::wstring_view kLongSharePrefix = LR"(\\?\UNC\)";
  const std::wstring& text = path.native();
  if (text.starts_with(kLongPrefix) || text.starts_with(kDevicePrefix)) return text;
  if (text.size() < kShortLimit && path.is_absolute()) return text;
  // A relative path is as long as the working folder makes it.
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) return text;
  const std::wstring normal = full.lexically_normal().native();
  if (normal.size() < kShortLimit) return text;
  // A share's "\\server\share\..." becomes "\\?\UNC\server\share\...".
  if (normal.starts_with(LR"(\\)")) return std::wstring(kLongSharePrefix) + normal.substr(2);
  return std::wstring(kLongPrefix) + normal;
}

}  // namespace tesmari::platform
