/*
 * Runs one captured command and reduces its result to a bool, writing the reason to the error
 * stream when it failed. A caller can therefore stop at the first false without printing anything
 * itself.
 */
#include "cli/doctor/checked_step.hpp"

#include <string>

#include <fmt/format.h>

#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace tesmari::cli::doctor {
namespace {

std::string failure_reason(const std::expected<CapturedRun, RunFailure>& run) {
  if (!run) return run.error().message;
  const auto lines = util::split_lines(util::trim_white_space(run->err));
  if (!lines.empty()) return std::string(util::trim_white_space(lines.front()));
  return platform::describe(run->status);
}

}  // namespace

CheckedStep checked_step(ProgramCall call) {
  // The text is taken before the call is moved from; the other way round it would describe an
  // emptied call.
  std::string what = call_text(call);
  return CheckedStep{std::move(call), std::move(what)};
}

boost::asio::awaitable<bool> run_checked_step(Console& console, CheckedStep step) {
  const auto run = co_await run_captured(std::move(step.call));
  if (succeeded(run)) co_return true;
  console.write_err(fmt::format("  Failed: {}: {}\n", step.what, failure_reason(run)));
  co_return false;
}

}  // namespace tesmari::cli::doctor
