#pragma once
// Runs one LM Studio command to its end and hands its output lines to a line sink.

#include <expected>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/process/output_line_sink.hpp"
#include "engine/recipe/engine_error.hpp"

namespace tesmari::engine::process {

// Logs "Running {program} {args}", runs the command and appends its non-empty output
// lines (standard output, then standard error) to `sink` as standard-output lines.
// Result: the decoded standard output when the exit code is 0; otherwise SpawnFailed
// "{program} {args}: {trimmed standard error, else trimmed standard output}", or with
// the operating system's error when the command could not be run. Completes shortly
// after the command exits, with the output it had written by then, even when a process
// it started still holds its output open (that process's later output is dropped).
// `sink` must stay alive until the call completes; abandoning the call kills the
// command, but not what it started.
boost::asio::awaitable<std::expected<std::string, recipe::EngineError>> run_command(
    std::string program, std::vector<std::string> args, OutputLineSink& sink);

}  // namespace tesmari::engine::process
