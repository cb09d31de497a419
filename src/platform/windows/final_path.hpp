#pragma once
// Where a path leads on Windows once the system has followed every link on it.

#include <expected>
#include <filesystem>
#include <system_error>

namespace tesmari::platform {

// The path of the file or directory that `path` names, as the system gives it for a
// handle opened through `path` (GetFinalPathNameByHandleW): every symbolic link and
// junction followed, the letter case the volume holds. A drive path and a share come
// back in their ordinary form ("C:\...", "\\server\share\..."), not behind "\\?\"; a
// volume that has no drive letter keeps the form the system gives. The system's error
// when the entry cannot be opened (it does not exist).
std::expected<std::filesystem::path, std::error_code> final_path(const std::filesystem::path& path);

}  // namespace tesmari::platform
