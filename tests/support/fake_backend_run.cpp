#include "support/fake_backend_run.hpp"

#include <chrono>
#include <fstream>
#include <thread>

#include "support/test_paths.hpp"

namespace tesmari::test_support {

engine::process::BackendCommand fake_backend_command(const std::filesystem::path& pid_file,
                                                     std::vector<std::string> switches) {
  std::vector<std::string> args{"--host", "127.0.0.1",       "--port",
                                "0",      "--fake-pid-file", pid_file.string()};
  args.insert(args.end(), switches.begin(), switches.end());
  return {fake_backend_program(), std::move(args), {}};
}

std::map<std::string, std::string> read_pid_file(const std::filesystem::path& pid_file) {
  for (int i = 0; i < 1000 && !std::filesystem::exists(pid_file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::map<std::string, std::string> values;
  std::ifstream in(pid_file);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

}  // namespace tesmari::test_support
