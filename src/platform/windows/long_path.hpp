#pragma once
// Paths for the Win32 file calls beyond MAX_PATH characters.

#include <filesystem>
#include <string>

namespace tesmari::platform {

// `path` in a form that the Win32 file calls take whatever its length: a path shorter
// than MAX_PATH characters as it stands; a longer one made absolute, with backslashes and
// without "." and ".." components (which the long form no longer resolves), behind
// "\\?\" (a drive path) or "\\?\UNC\" (a share). A path already in the long form is kept.
std::wstring long_path_form(const std::filesystem::path& path);

}  // namespace tesmari::platform
