#pragma once
// The doctor's "vLLM" row: whether the tesmari service's user can run vLLM, and when it
// cannot, where an installation was seen.

#include <boost/asio/awaitable.hpp>

#include "cli/doctor/check_row.hpp"
#include "cli/doctor/doctor_paths.hpp"

namespace tesmari::cli::doctor {

// Runs "sudo -n -H -u USER bash -c 'vllm version'" as the service user: "found" or
// "found (VERSION)" at Ok. Otherwise a Fail row that says where vLLM was seen, or a
// Warn row when sudo is there but refuses to run anything as that user without a
// password, so that the check cannot tell.
boost::asio::awaitable<CheckRow> check_vllm(const DoctorPaths& paths);

}  // namespace tesmari::cli::doctor
