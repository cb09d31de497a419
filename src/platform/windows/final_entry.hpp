#pragma once
// An entry as the Windows system finds it through a path, every link on the way followed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

namespace tesmari::platform {

struct FinalEntry {
  // The entry's path as the system gives it for a handle opened through the path
  // (GetFinalPathNameByHandleW): every symbolic link and junction followed, the letter
  // case the volume holds. A drive path and a share in their ordinary form ("C:\...",
  // "\\server\share\..."), not behind "\\?\"; a volume without a drive letter in the form
  // the system gives. Where the system cannot name the entry so (Wine past about 260
  // characters fails with ERROR_MORE_DATA whatever the room), the path given, absolute and
  // lexically normal, its links not followed: see `followed`.
  std::filesystem::path path;
  // Whether `path` is the system's own, every link on the way followed.
  bool followed = true;
  // The volume's serial number and the entry's number on it (GetFileInformationByHandle),
  // which together tell the entry from every other while it exists: a directory removed
  // and made again, or another moved to its path, has another number. (FAT numbers an
  // entry by its place in its directory, which a new one may take again.)
  std::uint32_t volume = 0;
  std::uint64_t number = 0;
  bool directory = false;
};

// The entry that `path` names; the system's error when it cannot be opened (it does not
// exist).
std::expected<FinalEntry, std::error_code> final_entry(const std::filesystem::path& path);

}  // namespace tesmari::platform
