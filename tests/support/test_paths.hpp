#pragma once
// Where the tests find the support programs, and a temporary folder that cleans up.

#include <filesystem>
#include <string>

namespace tesmari::testing {

// The built fake back-end server.
std::string fake_backend_program();
// The folder of the fake tools (nvidia-smi, lms).
std::filesystem::path fake_tools_dir();

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tesmari::testing
