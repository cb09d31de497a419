#pragma once
// A file replaced in full or not at all.

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/new_file.hpp"

namespace tesmari::util {

// Writes go to a new temporary file in the target's directory; `commit` flushes it to
// disk and renames it over the target, so that readers and a crash at any moment see
// either the old file or the complete new one. Dropped without a successful commit, the
// temporary file is removed and the target is left as it was.
//
// A target that is a symbolic link is resolved, so the link stays and its file is
// replaced. An existing target's permissions are carried over to the new file.
//
// Not safe for concurrent use; two objects for one target race like two plain writers
// (the last commit wins) but never mix their bytes.
class AtomicFile {
 public:
  // Creates the temporary file. The target's directory must exist.
  static std::expected<AtomicFile, std::error_code> create(const std::filesystem::path& target);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  std::error_code write(std::string_view bytes);
  // Gives the new file these permissions (else it gets the default ones of a new file).
  // A commit that replaces a file gives it that file's permissions instead.
  std::error_code set_permissions(std::filesystem::perms permissions);
  // Replaces the target. Call at most once; after a failure the target is unchanged.
  std::error_code commit();
  // Puts the file at the target only where nothing is there yet, not even a dangling link:
  // otherwise fails with `file_exists`, also for an entry that appeared after a check the
  // caller made. A commit that may replace nothing; call at most once, like `commit`.
  std::error_code commit_new();

 private:
  AtomicFile(std::filesystem::path target, std::filesystem::path temporary, platform::NewFile file);
  // Forces the temporary file's bytes to disk and closes it.
  std::error_code finish_writing();

  std::filesystem::path target_;
  std::filesystem::path temporary_;  // empty once committed or moved from
  platform::NewFile file_;
};

// Replaces `target` with `bytes` through an AtomicFile.
std::error_code write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace tesmari::util
