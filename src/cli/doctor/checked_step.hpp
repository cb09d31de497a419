#pragma once
// One step of a repair whose failure stops the repair: the command runs with its output
// captured, and when it does not end with exit code 0 the console's error stream says
// which command failed and why.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/console.hpp"
#include "cli/doctor/program_run.hpp"

namespace tesmari::cli::doctor {

// Runs `call`; on failure writes "  Failed: {command}: {reason}\n" to the error stream,
// the reason being the first line of the command's error output, else its exit status,
// else why it could not be run. Returns whether it succeeded.
boost::asio::awaitable<bool> run_checked_step(Console& console, ProgramCall call);

// The same with `what` in place of the command in the failure message, for a command
// whose arguments are too long to repeat.
boost::asio::awaitable<bool> run_checked_step(Console& console, ProgramCall call,
                                              std::string what);

}  // namespace tesmari::cli::doctor
