#pragma once
// Where the tests find the support programs.

#include <filesystem>
#include <string>

namespace tesmari::test_support {

// The built fake back-end server.
std::string fake_backend_program();
// The folder of the fake tools (nvidia-smi, lms).
std::filesystem::path fake_tools_dir();

}  // namespace tesmari::test_support
