#include "cli/doctor/program_run.hpp"

#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/process/tool_runner.hpp"
#include "util/utf8.hpp"

namespace tesmari::cli::doctor {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

using Kind = RunFailure::Kind;

std::string timed_out(std::chrono::milliseconds limit) {
  return fmt::format("timed out after {}ms", limit.count());
}

RunFailure start_failure(platform::SpawnErrorKind error, std::string message) {
  return RunFailure{
      .kind = error == platform::SpawnErrorKind::NotFound ? Kind::ProgramMissing : Kind::NotStarted,
      .message = std::move(message)};
}

RunFailure tool_failure(engine::process::ToolFailure failure) {
  switch (failure.kind) {
    case engine::process::ToolFailure::Kind::NotStarted:
      return start_failure(failure.spawn_error, std::move(failure.message));
    case engine::process::ToolFailure::Kind::TimedOut:
      return RunFailure{Kind::TimedOut, std::move(failure.message)};
    case engine::process::ToolFailure::Kind::WaitFailed:
      break;
  }
  return RunFailure{Kind::WaitFailed, std::move(failure.message)};
}

}  // namespace

ProgramCall sudo_call(std::vector<std::string> args, std::chrono::milliseconds limit) {
  args.insert(args.begin(), "-n");
  return ProgramCall{"sudo", std::move(args), limit};
}

std::string call_text(const ProgramCall& call) {
  if (call.args.empty()) return call.program;
  return fmt::format("{} {}", call.program, fmt::join(call.args, " "));
}

asio::awaitable<std::expected<CapturedRun, RunFailure>> run_captured(ProgramCall call) {
  auto run =
      co_await engine::process::run_tool(std::move(call.program), std::move(call.args), call.limit);
  if (!run) co_return std::unexpected(tool_failure(std::move(run.error())));
  co_return CapturedRun{run->status, util::to_valid_utf8(run->stdout_bytes),
                        util::to_valid_utf8(run->stderr_bytes)};
}

asio::awaitable<std::expected<platform::ExitStatus, RunFailure>> run_shown(ProgramCall call) {
  platform::SpawnRequest request;
  request.program = std::move(call.program);
  request.args = std::move(call.args);
  request.output = platform::OutputMode::Inherit;
  auto child =
      co_await platform::ChildProcess::spawn(co_await asio::this_coro::executor, std::move(request));
  if (!child) {
    co_return std::unexpected(start_failure(child.error().kind, std::move(child.error().message)));
  }
  asio::steady_timer deadline(co_await asio::this_coro::executor, call.limit);
  auto outcome = co_await (child->wait() || deadline.async_wait(asio::use_awaitable));
  auto* exit = std::get_if<0>(&outcome);
  // Past the limit the child is dropped, which kills its whole tree.
  if (exit == nullptr) co_return std::unexpected(RunFailure{Kind::TimedOut, timed_out(call.limit)});
  if (!*exit) co_return std::unexpected(RunFailure{Kind::WaitFailed, exit->error().message()});
  co_return **exit;
}

}  // namespace tesmari::cli::doctor
