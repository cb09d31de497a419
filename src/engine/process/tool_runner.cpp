#include "engine/process/tool_runner.hpp"

#include <array>
#include <tuple>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tesmari::engine::process {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

using ExitResult = std::expected<platform::ExitStatus, std::error_code>;
using Collected = std::tuple<std::string, std::string, ExitResult>;

asio::awaitable<std::string> read_all(std::optional<platform::OutputPipe> pipe) {
  std::string out;
  std::array<char, 8192> buffer;
  while (const std::size_t n = co_await pipe->read_some(buffer)) out.append(buffer.data(), n);
  co_return out;
}

asio::awaitable<Collected> collect(platform::ChildProcess& child) {
  co_return co_await (read_all(child.take_stdout()) && read_all(child.take_stderr()) &&
                      child.wait());
}

std::expected<ToolOutput, ToolFailure> finish(Collected collected) {
  auto& [out, err, exit] = collected;
  if (!exit) {
    ToolFailure failure;
    failure.kind = ToolFailure::Kind::WaitFailed;
    failure.message = exit.error().message();
    return std::unexpected(std::move(failure));
  }
  return ToolOutput{*exit, std::move(out), std::move(err)};
}

}  // namespace

asio::awaitable<std::expected<ToolOutput, ToolFailure>> run_tool(
    std::string program, std::vector<std::string> args,
    std::optional<std::chrono::milliseconds> limit, ToolStart start) {
  platform::SpawnRequest request;
  request.program = std::move(program);
  request.args = std::move(args);
  request.output = platform::OutputMode::Pipe;
  request.on_drop = start.on_drop;
  request.window = start.window;
  auto child = platform::ChildProcess::spawn(co_await asio::this_coro::executor, request);
  if (!child) {
    ToolFailure failure;
    failure.message = child.error().message;
    failure.spawn_error = child.error().kind;
    co_return std::unexpected(std::move(failure));
  }
  if (!limit) co_return finish(co_await collect(*child));

  asio::steady_timer deadline(co_await asio::this_coro::executor, *limit);
  auto outcome = co_await (collect(*child) || deadline.async_wait(asio::use_awaitable));
  if (auto* collected = std::get_if<0>(&outcome)) co_return finish(std::move(*collected));
  ToolFailure failure;
  failure.kind = ToolFailure::Kind::TimedOut;
  failure.message = fmt::format("timed out after {}ms", limit->count());
  co_return std::unexpected(std::move(failure));
}

}  // namespace tesmari::engine::process
