#pragma once
// A separate vLLM for the tesmari service: uv installed for the service user (when it
// has none) and "uv tool install vllm" run as that user.

#include <boost/asio/awaitable.hpp>

#include "cli/console.hpp"
#include "cli/doctor/doctor_paths.hpp"

namespace tesmari::cli::doctor {

// The uv installer is fetched over HTTPS only. Both installations show their own
// output as they go; the restart hint follows a successful one.
boost::asio::awaitable<void> install_vllm_for_service(Console& console, const DoctorPaths& paths);

}  // namespace tesmari::cli::doctor
