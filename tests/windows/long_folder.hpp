#pragma once
// A folder whose path is past MAX_PATH, for the checks of long paths.

#include <filesystem>
#include <string_view>
#include <vector>

namespace tesmari::windows_tests {

// A chain of folders under the temporary folder whose innermost one has a path of more
// than 300 characters, made and removed through the long path form with the Win32 calls
// themselves, never with std::filesystem::remove_all (whose listing of a long path lists
// the working folder).
class LongFolder {
 public:
  LongFolder();
  // Removes the entries it was told of, the last first, then the chain.
  ~LongFolder();
  LongFolder(const LongFolder&) = delete;
  LongFolder& operator=(const LongFolder&) = delete;

  const std::filesystem::path& path() const { return chain_.back(); }
  // Makes the file `name` holding `bytes` in the folder; false when it cannot.
  bool add_file(const wchar_t* name, std::string_view bytes = {});
  // Has `entry` (a file or a folder, which its own entries are removed before) removed
  // with the folder where a check leaves it.
  void remove_later(std::filesystem::path entry);

 private:
  std::vector<std::filesystem::path> chain_;
  std::vector<std::filesystem::path> entries_;
};

}  // namespace tesmari::windows_tests
