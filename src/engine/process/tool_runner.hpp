#pragma once
// Runs an outside tool (nvidia-smi, lms, docker) to its end without blocking the event
// loop: both output streams are drained at once, so the tool never stalls on a full
// pipe, and a time limit ends its whole process group.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/process.hpp"

namespace tesmari::engine::process {

struct ToolOutput {
  platform::ExitStatus status;
  std::string stdout_bytes;  // as printed, not yet decoded
  std::string stderr_bytes;
};

struct ToolFailure {
  enum class Kind : std::uint8_t { NotStarted, TimedOut, WaitFailed };
  Kind kind = Kind::NotStarted;
  std::string message;  // the operating system's text, or "timed out after {}ms"
  platform::SpawnErrorKind spawn_error = platform::SpawnErrorKind::Other;
};

// Starts `program` with `args` (standard input from the null device) and collects its
// output and exit status. Without a limit it waits as long as the tool runs; when the
// awaiting coroutine is abandoned, the tool's group is killed.
boost::asio::awaitable<std::expected<ToolOutput, ToolFailure>> run_tool(
    std::string program, std::vector<std::string> args,
    std::optional<std::chrono::milliseconds> limit);

}  // namespace tesmari::engine::process
