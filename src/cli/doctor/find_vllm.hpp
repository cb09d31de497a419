#pragma once
// The search for a vLLM program that the tesmari service could use.

#include <filesystem>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "cli/doctor/doctor_paths.hpp"

namespace tesmari::cli::doctor {

// The first usable candidate, as built: the system-wide programs, then
// "<entry>/.local/bin/vllm" for each entry of the home root in listing order, then the
// same in the service home (looked up only when nothing else was found). Usable means
// that the path, and its canonical form, exist; a dangling link does not count.
boost::asio::awaitable<std::optional<std::filesystem::path>> find_vllm(const DoctorPaths& paths);

// "<home>/.local/bin/vllm": where a user's own vLLM program lives, and where the grant
// places the service's.
std::filesystem::path user_vllm_program(const std::filesystem::path& home);

}  // namespace tesmari::cli::doctor
