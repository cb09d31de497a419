#include "engine/process/run_command.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/text_lines.hpp"
#include "engine/process/tool_runner.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tesmari::engine::process {
namespace asio = boost::asio;

namespace {

void push_lines(OutputLineSink& sink, std::string_view text) {
  for (std::string_view line : util::split_lines(text)) {
    if (!line.empty()) sink.push_output_line(OutputStream::Stdout, std::string(line));
  }
}

}  // namespace

asio::awaitable<std::expected<std::string, recipe::EngineError>> run_command(
    std::string program, std::vector<std::string> args, OutputLineSink& sink) {
  const std::string command = fmt::format("{} {}", program, fmt::join(args, " "));
  log::info("tesmari::engine::process", "Running {}", command);
  // A command may leave a process running that must outlive it (the server that
  // "server start" starts): abandoning the call kills the command alone, and the call
  // returns once the command has exited even when that process holds its output open.
  ToolStart start;
  start.on_drop = platform::DropEnds::Child;
  auto result = co_await run_tool(std::move(program), std::move(args), std::nullopt, start);
  if (!result)
    co_return std::unexpected(
        recipe::EngineError::SpawnFailed{fmt::format("{}: {}", command, result.error().message)});

  const std::string out = util::to_valid_utf8(result->stdout_bytes);
  const std::string err = util::to_valid_utf8(result->stderr_bytes);
  push_lines(sink, out);
  push_lines(sink, err);
  if (result->status.success()) co_return out;
  const std::string_view reason = util::trim(err).empty() ? util::trim(out) : util::trim(err);
  co_return std::unexpected(
      recipe::EngineError::SpawnFailed{fmt::format("{}: {}", command, reason)});
}

}  // namespace tesmari::engine::process
