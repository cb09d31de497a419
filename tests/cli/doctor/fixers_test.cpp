#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/doctor/doctor.hpp"
#include "cli/doctor/doctor_machine.hpp"
#include "cli/doctor/fix_daemon.hpp"
#include "cli/doctor/fix_vllm.hpp"
#include "cli/doctor/install_vllm.hpp"
#include "cli/doctor/service_control.hpp"
#include "cli/recording_console.hpp"
#include "support/async_test.hpp"
#include "support/scoped_env.hpp"

namespace tesmari::cli::doctor {
namespace {

namespace fs = std::filesystem;
using test_support::DoctorMachine;
using test_support::RecordingConsole;
using test_support::ScopedEnv;

constexpr std::string_view kUvCommand =
    "set -o pipefail; curl --proto '=https' --tlsv1.2 -LsSf https://astral.sh/uv/install.sh | sh";

TEST(DoctorFixes, ClosedInputShowsEachMenuOnceAndSkips) {
  const DoctorMachine machine;
  machine.drop_in("User=nobody\n");
  const std::vector<CheckRow> rows = {
      {"Daemon", "not reachable at http://127.0.0.1:1", CheckLevel::Fail},
      {"Context Limits", "clamped", CheckLevel::Warn},
      {"GPU", "none", CheckLevel::Warn},
      {"Recipes", "none", CheckLevel::Warn},
      {"vLLM", "not installed", CheckLevel::Fail},
      {"llama.cpp", "not installed", CheckLevel::Warn},
  };
  RecordingConsole console;
  test_support::run_async(
      [&](boost::asio::io_context&) { return run_fixes(console, machine.paths(), rows); });
  const std::string out = console.out();
  EXPECT_TRUE(out.starts_with(fmt::format(
      "\n--- Daemon ---\nThe tesmari daemon is not running.\n\n\n"
      "  1) {}\n  2) Start manually (tesmari serve)\n  3) Skip\n\n"
      "Choice [1-3]:   Skipping.\n\n"
      "--- vLLM ---\nvLLM is not installed on this system.\n\n\n"
      "  1) Install vLLM for the tesmari service (via uv)\n  2) Enter a custom path\n  3) Skip\n\n"
      "Choice [1-3]:   Skipping.\n\n"
      "--- llama.cpp ---\n"
      "llama-server is not installed (optional, only needed for GGUF models).\n",
      start_service_item())))
      << out;
  EXPECT_TRUE(out.ends_with("  See: https://github.com/ggml-org/llama.cpp\n\n")) << out;
  EXPECT_EQ(console.err(), "");
  EXPECT_EQ(machine.calls(), std::vector<std::string>{});
}

TEST(DoctorFixes, FoundVllmOffersItsInstallationAndGrantsIt) {
  const DoctorMachine machine;
  machine.drop_in("User=nobody\n");
  const fs::path program =
      machine.program(machine.home("alice") / ".local/bin/vllm", "#!/bin/sh\n");
  RecordingConsole console({"5\n", "1\n"});
  test_support::run_async(
      [&](boost::asio::io_context&) { return fix_vllm(console, machine.paths()); });
  const fs::path link = machine.home("nobody") / ".local/bin/vllm";
  EXPECT_EQ(console.out(),
            fmt::format("--- vLLM ---\nvLLM found at: {}\n\n\n"
                        "  1) Use this existing installation (recommended)\n"
                        "  2) Install a separate copy for the tesmari service (via uv)\n"
                        "  3) Enter a custom path\n  4) Skip\n\n"
                        "Choice [1-4]:   Invalid choice.\nChoice [1-4]: "
                        "  Granting service user (nobody) access...\n"
                        "  Symlinked {} -> {}\n{}\n",
                        program.string(), link.string(), program.string(), restart_hint()));
  EXPECT_EQ(fs::read_symlink(link), program);
}

TEST(DoctorFixes, CustomPathAnsweredWithBlanksDoesNothing) {
  const DoctorMachine machine;
  machine.drop_in("User=nobody\n");
  RecordingConsole console({"2\n", "   \n"});
  test_support::run_async(
      [&](boost::asio::io_context&) { return fix_vllm(console, machine.paths()); });
  EXPECT_TRUE(console.out().ends_with("Choice [1-3]: Path to vllm binary: \n")) << console.out();
  EXPECT_EQ(machine.calls(), std::vector<std::string>{});
}

TEST(DoctorFixes, InstallForTheServiceUser) {
  struct Case {
    const char* name;
    bool uv_present;
    const char* curl_exit;
    std::vector<std::string> calls;  // "{uv}" stands for the service user's uv
    std::string out;
    std::string err;
  };
  const std::string uv_call = fmt::format("sudo -n -H -u nobody bash -c {}", kUvCommand);
  const Case cases[] = {
      {"uv present",
       true,
       "0",
       {"sudo -n -H -u nobody {uv} tool install vllm", "uv tool install vllm"},
       "  Installing vLLM (this may take a few minutes)...\n  vLLM installed.\n" +
           std::string(restart_hint()),
       ""},
      {"download fails",
       false,
       "22",
       {uv_call, "curl --proto =https --tlsv1.2 -LsSf https://astral.sh/uv/install.sh"},
       "  Installing uv for service user (nobody)...\n",
       "  Failed to install uv.\n"},
      {"uv installer leaves no uv",
       false,
       "0",
       {uv_call, "curl --proto =https --tlsv1.2 -LsSf https://astral.sh/uv/install.sh",
        "sudo -n -H -u nobody {uv} tool install vllm"},
       "  Installing uv for service user (nobody)...\n"
       "  Installing vLLM (this may take a few minutes)...\n",
       "  Failed to install vLLM.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DoctorMachine machine;
    machine.drop_in("User=nobody\n");
    const fs::path uv = machine.home("nobody") / ".local/bin/uv";
    if (c.uv_present) {
      machine.program(uv, "#!/bin/sh\necho \"uv $*\" >>\"$FAKE_TOOL_LOG\"\n");
    }
    ScopedEnv curl_exit("FAKE_CURL_EXIT", c.curl_exit);
    RecordingConsole console;
    test_support::run_async([&](boost::asio::io_context&) {
      return install_vllm_for_service(console, machine.paths());
    });
    std::vector<std::string> calls = c.calls;
    for (std::string& call : calls) {
      if (const auto at = call.find("{uv}"); at != std::string::npos)
        call.replace(at, 4, uv.string());
    }
    EXPECT_EQ(machine.calls(), calls);
    EXPECT_EQ(console.out(), c.out);
    EXPECT_EQ(console.err(), c.err);
  }
}

TEST(DoctorFixes, DaemonStartThroughSystemd) {
  const DoctorMachine machine;
  {
    RecordingConsole console({"1\n"});
    test_support::run_async([&](boost::asio::io_context&) { return fix_daemon(console); });
    EXPECT_TRUE(console.out().ends_with("  Starting tesmari service...\n  Started.\n\n"));
    EXPECT_EQ(machine.calls(), (std::vector<std::string>{"sudo -n systemctl start tesmari",
                                                         "systemctl start tesmari"}));
  }
  ScopedEnv refuse("FAKE_SUDO_REFUSE", "1");
  RecordingConsole console({"1\n"});
  test_support::run_async([&](boost::asio::io_context&) { return fix_daemon(console); });
  EXPECT_EQ(console.err(), "  Failed. Try: sudo systemctl start tesmari\n");
  RecordingConsole manual({"2\n"});
  test_support::run_async([&](boost::asio::io_context&) { return fix_daemon(manual); });
  EXPECT_TRUE(manual.out().ends_with("  Run in another terminal: tesmari serve\n\n"));
}

}  // namespace
}  // namespace tesmari::cli::doctor
