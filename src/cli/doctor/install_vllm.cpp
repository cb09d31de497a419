#include "cli/doctor/install_vllm.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "cli/doctor/program_run.hpp"
#include "cli/doctor/service_account.hpp"
#include "cli/doctor/service_control.hpp"
#include "platform/file_system.hpp"
#include "platform/platform.hpp"

namespace tesmari::cli::doctor {
namespace {

constexpr std::chrono::milliseconds kUvInstallLimit{600000};
// vLLM pulls in gigabytes of wheels.
constexpr std::chrono::milliseconds kVllmInstallLimit{3600000};

// pipefail: a failed download must fail the command, not feed sh an empty script.
constexpr std::string_view kUvInstallCommand =
    "set -o pipefail; curl --proto '=https' --tlsv1.2 -LsSf https://astral.sh/uv/install.sh | sh";

}  // namespace

boost::asio::awaitable<void> install_vllm_for_service(Console& console, const DoctorPaths& paths) {
  const std::string user = co_await service_user(paths);
  const std::filesystem::path uv = co_await service_home(paths) / ".local" / "bin" / "uv";
  std::error_code error;
  if (!std::filesystem::exists(platform::status(uv, error))) {
    console.write_out(fmt::format("  Installing uv for service user ({})...\n", user));
    ProgramCall call = sudo_call({"-H", "-u", user, "bash", "-c", std::string(kUvInstallCommand)},
                                 kUvInstallLimit);
    const auto installed = co_await run_shown(std::move(call));
    if (!succeeded(installed)) {
      console.write_err("  Failed to install uv.\n");
      co_return;
    }
  }
  console.write_out("  Installing vLLM (this may take a few minutes)...\n");
  ProgramCall call = sudo_call(
      {"-H", "-u", user, platform::path_bytes(uv), "tool", "install", "vllm"}, kVllmInstallLimit);
  const auto installed = co_await run_shown(std::move(call));
  if (!succeeded(installed)) {
    console.write_err("  Failed to install vLLM.\n");
    co_return;
  }
  console.write_out("  vLLM installed.\n");
  console.write_out(restart_hint());
}

}  // namespace tesmari::cli::doctor
