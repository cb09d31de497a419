#pragma once
// One step of a repair whose failure stops the repair: the command runs with its output
// captured, and when it does not end with exit code 0 the console's error stream says
// which command failed and why.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/console.hpp"
#include "cli/doctor/program_run.hpp"

namespace tesmari::cli::doctor {

// One command of a repair and how its failure message names it.
struct CheckedStep {
  ProgramCall call;
  std::string what;  // the command's text, or a description for a command too long to repeat
};

// "{program} {args}" as `what`.
CheckedStep checked_step(ProgramCall call);

// Runs the step's command; on failure writes "  Failed: {what}: {reason}\n" to the error
// stream, the reason being the first line of the command's error output, else its exit
// status, else why it could not be run. Returns whether it succeeded.
boost::asio::awaitable<bool> run_checked_step(Console& console, CheckedStep step);

}  // namespace tesmari::cli::doctor
