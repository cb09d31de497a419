/*
 * Looks for llama-server on PATH, runs it once with a time limit and turns the way that run ended
 * into one report row. The run has three outcomes that are told apart in order: no exit status at
 * all, a failing status, and success. Only success leads to the search for a version line.
 */
#include "cli/doctor/check_llama_cpp.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cli/doctor/find_on_path.hpp"
#include "cli/doctor/program_run.hpp"
#include "util/path_text.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace tesmari::cli::doctor {
namespace {

constexpr std::chrono::milliseconds kLlamaVersionLimit{30000};

// The result is a view into `output`, so the caller's text must outlive it. Empty output gives an
// empty view, which the caller prints as plain "found".
std::string_view version_line(std::string_view output) {
  const std::vector<std::string_view> lines = util::split_lines(output);
  if (lines.empty()) return {};
  for (std::string_view line : lines) {
    if (line.find("version:") != std::string_view::npos ||
        line.find("built with") != std::string_view::npos) {
      return util::trim_white_space(line);
    }
  }
  return util::trim_white_space(lines.front());
}

}  // namespace

boost::asio::awaitable<CheckRow> check_llama_cpp() {
  const auto program = find_on_path("llama-server");
  if (!program) {
    co_return CheckRow{"llama.cpp", "not installed (optional, needed for GGUF models)",
                       CheckLevel::Warn};
  }
  const std::string path = util::path_text(*program);
  ProgramCall call{path, {"--version"}, kLlamaVersionLimit};
  const auto run = co_await run_captured(std::move(call));
  if (!run) {
    // These two kinds arise after the process was started, so the row says "fails to run"; any
    // other kind means that it never ran.
    const bool started = run.error().kind == RunFailure::Kind::TimedOut ||
                         run.error().kind == RunFailure::Kind::WaitFailed;
    co_return CheckRow{
        "llama.cpp",
        fmt::format("found at {} but {}: {}", path, started ? "fails to run" : "cannot execute",
                    run.error().message),
        CheckLevel::Fail};
  }
  if (!run->status.success()) {
    // The error text is trimmed first so that leading blank lines do not become the reason.
    const auto lines = util::split_lines(util::trim_white_space(run->err));
    const std::string_view reason = lines.empty() ? "exited with error" : lines.front();
    co_return CheckRow{"llama.cpp", fmt::format("found at {} but fails to run: {}", path, reason),
                       CheckLevel::Fail};
  }
  // Both streams are searched, standard output first, so a matching line there wins over one in
  // the error output. The joined text needs a name because `line` points into it.
  const std::string combined = run->out + run->err;
  const std::string_view line = version_line(combined);
  co_return CheckRow{"llama.cpp", line.empty() ? "found" : fmt::format("found ({})", line),
                     CheckLevel::Ok};
}

}  // namespace tesmari::cli::doctor
