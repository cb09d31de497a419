#pragma once
// Starting the fake back-end as a BackendProcess and reading what it reports.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/process/backend_process.hpp"

namespace tesmari::test_support {

// The fake back-end's command on a free loopback port, writing its pid file to
// `pid_file`, with extra arguments (its --fake-... switches).
engine::process::BackendCommand fake_backend_command(const std::filesystem::path& pid_file,
                                                     std::vector<std::string> switches);

// The "name=value" lines of the fake's pid file, once it exists (empty after 10 s).
std::map<std::string, std::string> read_pid_file(const std::filesystem::path& pid_file);

}  // namespace tesmari::test_support
