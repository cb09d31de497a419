#pragma once
// One running back-end server: its child process (the leader of its own process tree),
// where it listens, and the API key captured from its output.
//
// A BackendProcess has one owner and is moved, never copied. Dropping it kills the
// back-end's whole tree by force without waiting (the child is reaped in the
// background). The child and the key slot are safe for concurrent use, so the queries
// below may run on any thread; the fields are constant after construction.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/process/api_key.hpp"
#include "engine/process/output_drain.hpp"
#include "engine/process/output_line_sink.hpp"
#include "engine/process/output_pump.hpp"
#include "engine/recipe/recipe.hpp"
#include "platform/process.hpp"

namespace tesmari::engine::process {

struct BackendProcess {
  recipe::Recipe recipe;                             // the copy it was started for
  std::string host;                                  // as the load procedure chose it
  std::chrono::steady_clock::time_point started_at;  // uptime is measured from here
  std::shared_ptr<ApiKeySlot> api_key_slot;          // shared with the output pumps
  platform::ChildProcess child;
  std::uint16_t port = 0;
  std::shared_ptr<OutputDrain> output_drain;  // none when the output is not piped

  std::optional<std::uint32_t> pid() const;
  // True once the process has ended, and also when its state cannot be read.
  bool has_exited() const;
  std::optional<std::string> api_key() const;
  // "Bearer {key}" for an unsloth-studio back-end whose key is known; nothing for every
  // other kind, whatever the slot holds.
  std::optional<std::string> bearer_header() const;
};

// A back-end's program, arguments and environment changes, as the recipe layer builds
// them.
struct BackendCommand {
  std::string program;
  std::vector<std::string> args;
  std::vector<platform::EnvChange> env;
};

// Piped: both output streams go through pumps into the line sink. Inherited: the
// back-end writes to the daemon's own console and nothing is captured (debug mode).
enum class OutputCapture : std::uint8_t { Piped, Inherited };

// Starts `command` for `recipe` (as platform::ChildProcess::spawn starts a program: the
// caller's thread is not held) with standard input from the null device and, when piped,
// one pump task for standard output (level Stdout) and then one for standard error
// (level Stderr) on the caller's executor; the pumps search for an API key exactly when
// the recipe's kind is unsloth-studio.
boost::asio::awaitable<std::expected<BackendProcess, platform::SpawnError>> start_backend_process(
    recipe::Recipe recipe, const BackendCommand& command, std::string host, std::uint16_t port,
    std::shared_ptr<OutputLineSink> sink, OutputCapture capture);

// Waits up to `limit` for the pumps of a piped back-end to copy the last of its output
// into the line sink; returns at once for a back-end whose output is not piped.
boost::asio::awaitable<void> wait_output_drained(const BackendProcess& process,
                                                 std::chrono::milliseconds limit);

// A PID as the start log lines show it: "Some(1234)", or "None".
std::string describe_pid(std::optional<std::uint32_t> pid);

}  // namespace tesmari::engine::process
