#pragma once
// A fresh directory under the system's temporary folder, removed with its contents
// when the object goes away.

#include <filesystem>
#include <string_view>

namespace tesmari::test_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }

  // Writes `content` to `relative` (creating parent directories) and returns its path.
  std::filesystem::path write(const std::filesystem::path& relative,
                              std::string_view content) const;
  // Creates the directory `relative` with its parents and returns its path.
  std::filesystem::path make_dir(const std::filesystem::path& relative) const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace tesmari::test_support
