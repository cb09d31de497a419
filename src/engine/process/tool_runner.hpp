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

// How a tool is started: what ends when the run is abandoned or times out, whether a
// console window is hidden (see platform::SpawnRequest), and where its output goes. By
// default the tool's whole group ends, no window shows, and both streams are collected.
struct ToolStart {
  platform::DropEnds on_drop = platform::DropEnds::Tree;
  platform::ConsoleWindow window = platform::ConsoleWindow::Hidden;
  // Pipe collects the output; with another mode the result's output bytes stay empty.
  platform::OutputMode output = platform::OutputMode::Pipe;
};

// Starts `program` with `args` (standard input from the null device) and collects its
// output and exit status. Without a limit it waits as long as the tool runs; when the
// limit passes or the awaiting coroutine is abandoned, what `start.on_drop` names is
// killed.
//
// When the tool's whole tree ends with it (DropEnds::Tree), the run ends once both
// streams are closed and the tool has exited. Otherwise what the tool starts may outlive
// it and hold its streams open: the run ends once the tool itself has exited and its
// streams have stayed quiet for a moment (a short, bounded wait), with the output read
// by then. Whatever is written to them later is read and dropped while the executor
// runs, so the writer never finds them closed.
boost::asio::awaitable<std::expected<ToolOutput, ToolFailure>> run_tool(
    std::string program, std::vector<std::string> args,
    std::optional<std::chrono::milliseconds> limit, ToolStart start);

// The same with the default ToolStart.
boost::asio::awaitable<std::expected<ToolOutput, ToolFailure>> run_tool(
    std::string program, std::vector<std::string> args,
    std::optional<std::chrono::milliseconds> limit);

}  // namespace tesmari::engine::process
