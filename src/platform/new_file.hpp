#pragma once
// Files that come into being whole: one created by this process alone and written through
// its own handle, then moved to its final name. The C and C++ runtimes cannot do this on
// every system (the exclusive "x" open mode is missing from older Windows runtimes and
// cannot take a wide path), so it is declared here and implemented in posix/ and windows/.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tesmari::platform {

// A file this object created, open for writing from its start. Not safe for concurrent use.
class NewFile {
 public:
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  NewFile(const NewFile&) = delete;
  // Closes the file if still open; the file itself stays.
  ~NewFile();

  // Writes every byte, going on after a short or interrupted write.
  std::error_code write_all(std::string_view bytes);
  // Gives the file these permissions. Windows: only whether it may be written counts (no
  // owner write bit makes it read-only).
  std::error_code set_permissions(std::filesystem::perms permissions);
  // Forces the written bytes to stable storage.
  std::error_code sync();
  // Closes the handle; later calls fail. Reports an error of the last writes.
  std::error_code close();

 private:
  friend std::expected<NewFile, std::error_code> create_new_file(const std::filesystem::path& path);
  explicit NewFile(std::intptr_t handle) : handle_(handle) {}

  std::intptr_t handle_;  // POSIX: the descriptor; Windows: the HANDLE; -1 once closed
};

// Creates the file `path` and opens it, only when no entry of any kind is there (a link is
// never followed, not even a dangling one): `file_exists` otherwise, and the system's
// error for the rest. The handle is not inherited by child processes. POSIX: open with
// O_CREAT|O_EXCL|O_NOFOLLOW, mode 0666 less the umask. Windows: CreateFileW CREATE_NEW.
std::expected<NewFile, std::error_code> create_new_file(const std::filesystem::path& path);

// Whether moving a file onto its final name may take the place of an entry already there.
enum class Placement { Replace, OnlyNew };

// Gives the file `from` the name `to` in one step, so that a reader of `to` sees the old
// entry or the whole file, never a part. `Replace` replaces a file at `to` (POSIX: rename;
// Windows: MoveFileExW with MOVEFILE_REPLACE_EXISTING). `OnlyNew` fails with `file_exists`
// when any entry is at `to`, also one that appeared a moment before (POSIX: a hard link,
// then the old name goes; Windows: MoveFileExW without replacing).
std::error_code move_file(const std::filesystem::path& from, const std::filesystem::path& to,
                          Placement placement);

}  // namespace tesmari::platform
