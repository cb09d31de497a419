#include "support/test_paths.hpp"

#include <stdlib.h>

#include <stdexcept>

namespace tesmari::testing {
namespace fs = std::filesystem;

std::string fake_backend_program() {
  return std::string(TESMARI_BINARY_DIR) + "/tests/fake_backend";
}

fs::path fake_tools_dir() {
  return fs::path(TESMARI_SOURCE_DIR) / "tests" / "support" / "bin";
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tesmari-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace tesmari::testing
