#pragma once
// The repair of the "vLLM" row: give the service access to an installation that is
// there, install a separate one for the service, or grant access to a path typed in.

#include <boost/asio/awaitable.hpp>

#include "cli/console.hpp"
#include "cli/doctor/doctor_paths.hpp"

namespace tesmari::cli::doctor {

boost::asio::awaitable<void> fix_vllm(Console& console, const DoctorPaths& paths);

}  // namespace tesmari::cli::doctor
