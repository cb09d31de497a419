#pragma once
// Paths for the Win32 file calls beyond MAX_PATH characters.

#include <filesystem>
#include <string>

namespace tesmari::platform {

// `path` in a form that the Win32 file calls take whatever its length. A path that is
// shorter than 248 characters when made absolute stays as it stands: CreateDirectoryW's
// limit, 12 under the MAX_PATH of the other calls (room for an 8.3 name). A longer one is
// made absolute, with backslashes and without "." and ".." components (which the long
// form no longer resolves), behind "\\?\" (a drive path) or "\\?\UNC\" (a share). A path
// already in the long form, or naming a device ("\\.\"), is kept.
std::wstring long_path_form(const std::filesystem::path& path);

}  // namespace tesmari::platform
