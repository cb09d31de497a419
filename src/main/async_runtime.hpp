#pragma once
// The process's async runtime, built for one top-level task: the console run's command
// dispatch or the service body.

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace tesmari::main {

// Builds the worker group (one worker per usable processor), runs `task` on worker 0 with
// the calling thread and the other workers on threads of their own, and returns the
// task's result once it has completed. The error is the reason the runtime could not be
// built. An exception that escapes `task` is a fatal error.
//
// The workers are never destroyed, as the process is expected to end soon after; their
// threads have ended when this returns (each once the handler it was running returned),
// so that the process's exit never overlaps a thread's end.
std::expected<int, std::string> run_on_runtime(boost::asio::awaitable<int> task);

}  // namespace tesmari::main
