/*
 * Asks vLLM for its version as the service's user, through sudo, and uses the success of that
 * command as proof of access. When it fails, a second harmless command separates a sudo refusal
 * from a vLLM problem. After that the row is a Fail, and the searches only decide its text, from
 * the most exact finding to the least: a known path, then the current user's PATH, then nothing.
 */
#include "cli/doctor/check_vllm.hpp"

#include <chrono>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "cli/doctor/find_on_path.hpp"
#include "cli/doctor/find_vllm.hpp"
#include "cli/doctor/program_run.hpp"
#include "cli/doctor/service_account.hpp"
#include "platform/platform.hpp"
#include "util/path_text.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace tesmari::cli::doctor {
namespace {

// Loading vLLM's Python modules takes a while on a cold cache.
constexpr std::chrono::milliseconds kVllmVersionLimit{120000};
// The probe loads nothing, so it gets a far shorter limit than the version command.
constexpr std::chrono::milliseconds kSudoProbeLimit{10000};

// Why sudo cannot run a command as `user` without asking for a password; nothing when
// it can (the failed version command then failed for a reason of its own).
boost::asio::awaitable<std::optional<std::string>> sudo_refusal(const std::string& user) {
  // "true" does nothing and succeeds, so when this call fails the cause lies with sudo or the
  // account and not with the command.
  ProgramCall call = sudo_call({"-u", user, "true"}, kSudoProbeLimit);
  const auto run = co_await run_captured(std::move(call));
  if (succeeded(run)) co_return std::nullopt;
  if (!run) co_return run.error().message;
  const auto lines = util::split_lines(util::trim_white_space(run->err));
  // A failure without error output still needs a reason, so the exit status is described instead.
  if (lines.empty()) co_return platform::describe(run->status);
  co_return std::string(lines.front());
}

}  // namespace

boost::asio::awaitable<CheckRow> check_vllm(const DoctorPaths& paths) {
  const std::string user = co_await service_user(paths);
  // -H sets HOME to the service user's home, so a per-user setup is looked up there and not in the
  // caller's home.
  ProgramCall call = sudo_call({"-H", "-u", user, "bash", "-c", "vllm version"}, kVllmVersionLimit);
  const auto version = co_await run_captured(std::move(call));
  if (succeeded(version)) {
    const std::string_view text = util::trim_white_space(version->out);
    co_return CheckRow{"vLLM", text.empty() ? "found" : fmt::format("found ({})", text),
                       CheckLevel::Ok};
  }
  // Only a command that ran and ended badly is probed. When it could not be run or timed out,
  // there is no exit status to explain and the search below follows directly.
  if (version) {
    if (const auto refusal = co_await sudo_refusal(user)) {
      co_return CheckRow{
          "vLLM",
          fmt::format("cannot check access of tesmari service (user: {}): {}", user, *refusal),
          CheckLevel::Warn};
    }
  }
  if (const auto found = co_await find_vllm(paths)) {
    co_return CheckRow{"vLLM",
                       fmt::format("found at {} but not accessible by tesmari service (user: {})",
                                   util::path_text(*found), user),
                       CheckLevel::Fail};
  }
  // This looks along the PATH of whoever runs the doctor, which can name folders that the search
  // above does not visit.
  if (find_on_path("vllm")) {
    co_return CheckRow{"vLLM", "installed for current user but not accessible by tesmari service",
                       CheckLevel::Fail};
  }
  co_return CheckRow{"vLLM", "not installed", CheckLevel::Fail};
}

}  // namespace tesmari::cli::doctor
