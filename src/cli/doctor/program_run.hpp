#pragma once
// How the doctor runs outside programs. Every run has a time limit, and every sudo it
// starts gets "-n", so a missing password ends the command at once instead of waiting
// for an answer that a person may not be there to give. Standard input is always the
// null device. Program names without a folder are looked up on PATH.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/process.hpp"

namespace tesmari::cli::doctor {

struct ProgramCall {
  std::string program;
  std::vector<std::string> args;
  std::chrono::milliseconds limit;
};

// A run that ended by itself, with its output decoded as UTF-8 (invalid sequences
// replaced by U+FFFD).
struct CapturedRun {
  platform::ExitStatus status;
  std::string out;
  std::string err;
};

// Why a program gave no exit status: it could not be started, ran past its limit (its
// process group is then killed) or could not be waited for.
struct RunFailure {
  enum class Kind : std::uint8_t { ProgramMissing, NotStarted, TimedOut, WaitFailed };
  Kind kind = Kind::NotStarted;
  std::string message;  // the operating system's text, or "timed out after {}ms"
};

// The call "sudo -n ARGS".
ProgramCall sudo_call(std::vector<std::string> args, std::chrono::milliseconds limit);

// "program arg arg", for messages.
std::string call_text(const ProgramCall& call);

// Runs with both output streams captured.
boost::asio::awaitable<std::expected<CapturedRun, RunFailure>> run_captured(ProgramCall call);

// Runs with the output streams inherited, so that a long installation shows its
// progress as it goes.
boost::asio::awaitable<std::expected<platform::ExitStatus, RunFailure>> run_shown(ProgramCall call);

// Whether a run started and ended with exit code 0.
template <typename Run>
bool succeeded(const std::expected<Run, RunFailure>& run) {
  if (!run) return false;
  if constexpr (std::is_same_v<Run, CapturedRun>) {
    return run->status.success();
  } else {
    return run->success();
  }
}

}  // namespace tesmari::cli::doctor
