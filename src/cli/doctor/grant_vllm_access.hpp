#pragma once
// Makes an existing vLLM installation usable by the tesmari service: file access-control
// entries for the service user on the program, its interpreter, the installing user's
// virtual environments and model-hub cache, then an entry point at the service user's
// ".local/bin/vllm" (a link to the program, or for a per-user installation under the
// system Python a wrapper script that puts that user's site-packages on PYTHONPATH).
//
// Nothing changes before every precondition holds: the program exists, the service user
// is a real account other than root, setfacl is there and, for a wrapper, the
// installing user's home is known. Each command's exit status is checked; the first
// failure is reported and ends the grant. The entry point is replaced in one step, so
// an early end never leaves the service without the vLLM it had.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/console.hpp"
#include "cli/doctor/doctor_paths.hpp"

namespace tesmari::cli::doctor {

// `program` is the path as found or typed (a relative path counts from the working
// folder). Reports its progress on the console and ends with the restart hint when the
// entry point was placed.
boost::asio::awaitable<void> grant_vllm_access(Console& console, const DoctorPaths& paths,
                                               std::string program);

}  // namespace tesmari::cli::doctor
