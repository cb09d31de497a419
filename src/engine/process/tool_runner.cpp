#include "engine/process/tool_runner.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tesmari::engine::process {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

using Clock = std::chrono::steady_clock;
using ExitResult = std::expected<platform::ExitStatus, std::error_code>;

// Once a tool whose descendants may outlive it has exited, its streams are read until
// they have been quiet this long, but no longer than kSettleLimit after the exit.
constexpr std::chrono::milliseconds kQuietAfterExit{100};
constexpr std::chrono::milliseconds kSettleLimit{500};

constexpr std::size_t kToolReadBytes = 8192;

struct Collected {
  std::string stdout_bytes;
  std::string stderr_bytes;
  ExitResult exit;
};

// Appends what `pipe` gives to `out` until its end or until cancelled, and notes when it
// last read. Ends at once when the stream is not piped.
asio::awaitable<void> read_into(std::optional<platform::OutputPipe>& pipe, std::string& out,
                                std::atomic<Clock::time_point>& last_read) {
  if (!pipe) co_return;
  std::array<char, kToolReadBytes> buffer;
  while (const std::size_t n = co_await pipe->read_some(buffer)) {
    out.append(buffer.data(), n);
    last_read.store(Clock::now());
  }
}

// Waits for the tool's exit, then until its streams have been quiet for a moment.
asio::awaitable<ExitResult> exit_then_quiet(platform::ChildProcess& child,
                                            const std::atomic<Clock::time_point>& last_read) {
  ExitResult exit = co_await child.wait();
  const Clock::time_point exited = Clock::now();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    const Clock::time_point until = std::min(
        std::max(last_read.load(), exited) + kQuietAfterExit, exited + kSettleLimit);
    if (Clock::now() >= until) co_return exit;
    timer.expires_at(until);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// Reads `pipe` to its end and drops what it reads, so that a process still writing to it
// never finds it closed.
asio::awaitable<void> discard_rest(platform::OutputPipe pipe) {
  std::array<char, kToolReadBytes> buffer;
  while (co_await pipe.read_some(buffer) != 0) {
  }
}

asio::awaitable<Collected> collect(platform::ChildProcess& child, platform::DropEnds on_drop) {
  Collected collected;
  std::optional<platform::OutputPipe> out = child.take_stdout();
  std::optional<platform::OutputPipe> err = child.take_stderr();
  std::atomic<Clock::time_point> last_read{Clock::now()};
  auto read_both = read_into(out, collected.stdout_bytes, last_read) &&
                   read_into(err, collected.stderr_bytes, last_read);
  if (on_drop == platform::DropEnds::Tree) {
    co_await std::move(read_both);
    collected.exit = co_await child.wait();
    co_return collected;
  }
  // What the tool started may hold its streams open for as long as it runs.
  auto ended = co_await (std::move(read_both) || exit_then_quiet(child, last_read));
  if (ended.index() == 0) {
    collected.exit = co_await child.wait();
    co_return collected;
  }
  collected.exit = std::get<1>(std::move(ended));
  const auto executor = co_await asio::this_coro::executor;
  for (auto* pipe : {&out, &err}) {
    if (*pipe) asio::co_spawn(executor, discard_rest(std::move(**pipe)), asio::detached);
  }
  co_return collected;
}

std::expected<ToolOutput, ToolFailure> finish(Collected collected) {
  if (!collected.exit) {
    ToolFailure failure;
    failure.kind = ToolFailure::Kind::WaitFailed;
    failure.message = collected.exit.error().message();
    return std::unexpected(std::move(failure));
  }
  return ToolOutput{*collected.exit, std::move(collected.stdout_bytes),
                    std::move(collected.stderr_bytes)};
}

}  // namespace

asio::awaitable<std::expected<ToolOutput, ToolFailure>> run_tool(
    std::string program, std::vector<std::string> args,
    std::optional<std::chrono::milliseconds> limit, ToolStart start) {
  platform::SpawnRequest request;
  request.program = std::move(program);
  request.args = std::move(args);
  request.output = start.output;
  request.on_drop = start.on_drop;
  request.window = start.window;
  auto child =
      co_await platform::ChildProcess::spawn(co_await asio::this_coro::executor, std::move(request));
  if (!child) {
    ToolFailure failure;
    failure.message = child.error().message;
    failure.spawn_error = child.error().kind;
    co_return std::unexpected(std::move(failure));
  }
  if (!limit) co_return finish(co_await collect(*child, start.on_drop));

  asio::steady_timer deadline(co_await asio::this_coro::executor, *limit);
  auto outcome =
      co_await (collect(*child, start.on_drop) || deadline.async_wait(asio::use_awaitable));
  if (auto* collected = std::get_if<0>(&outcome)) co_return finish(std::move(*collected));
  ToolFailure failure;
  failure.kind = ToolFailure::Kind::TimedOut;
  failure.message = fmt::format("timed out after {}ms", limit->count());
  co_return std::unexpected(std::move(failure));
}

asio::awaitable<std::expected<ToolOutput, ToolFailure>> run_tool(
    std::string program, std::vector<std::string> args,
    std::optional<std::chrono::milliseconds> limit) {
  const ToolStart start;
  return run_tool(std::move(program), std::move(args), limit, start);
}

}  // namespace tesmari::engine::process
