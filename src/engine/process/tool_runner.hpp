#pragma once
// Runs an outside tool (nvidia-smi, lms, docker) to its end without blocking the event
// loop: both output streams are drained at once, so the tool never stalls on a full
// pipe, and a time limit ends its whole process group (or what the caller chose).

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

// How a tool is started: what ends when the run is abandoned or times out, and whether a
// console window is hidden (see platform::SpawnRequest). By default the tool's whole
// group ends, and no window shows.
struct ToolStart {
  platform::DropEnds on_drop = platform::DropEnds::Tree;
  platform::ConsoleWindow window = platform::ConsoleWindow::Hidden;
};

// Starts `program` with `args` (standard input from the null device) and collects its
// output and exit status. Without a limit it waits as long as the tool runs; when the
// limit passes or the awaiting coroutine is abandoned, what `start.on_drop` names is
// killed.
boost::asio::awaitable<std::expected<ToolOutput, ToolFailure>> run_tool(
    std::string program, std::vector<std::string> args,
    std::optional<std::chrono::milliseconds> limit, ToolStart start = {});

}  // namespace tesmari::engine::process
