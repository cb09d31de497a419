#include "support/test_paths.hpp"

namespace tesmari::test_support {
namespace fs = std::filesystem;

std::string fake_backend_program() {
  return std::string(TESMARI_BINARY_DIR) + "/tests/fake_backend";
}

fs::path fake_tools_dir() {
  return fs::path(TESMARI_SOURCE_DIR) / "tests" / "support" / "bin";
}

}  // namespace tesmari::test_support
