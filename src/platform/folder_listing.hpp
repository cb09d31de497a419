#pragma once
// Listing the entries of a folder that a user names (recipe folders, the model hub's
// cache, home folders). The C++ library's own listing cannot take every such path on
// Windows: mingw-w64's _wopendir, under std::filesystem::directory_iterator, lists the
// working folder instead of a folder whose path has 260 characters or more. Declared here
// and implemented in posix/ and windows/.

#include <expected>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tesmari::platform {

struct FolderEntry {
  std::filesystem::path name;  // the entry's own name, without the folder's path
  // When the entry was last written; file_time_type::min() when that cannot be read.
  // POSIX: of what a link names. Windows: of the entry itself, as the listing gives it.
  std::filesystem::file_time_type last_write_time;
};

// The entries of `folder` in no particular order, without "." and "..". Fails with the
// system's error when the folder cannot be listed (a missing folder, a file), and when
// the listing breaks off. POSIX: std::filesystem::directory_iterator. Windows:
// FindFirstFileExW and FindNextFileW, through the "\\?\" form of a path too long for the
// ordinary one.
std::expected<std::vector<FolderEntry>, std::error_code> list_folder(
    const std::filesystem::path& folder);

}  // namespace tesmari::platform
