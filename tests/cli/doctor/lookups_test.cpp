/*
 * Checks how the service user, the service home and the vllm program are found on a DoctorMachine.
 * The three helpers each run one lookup coroutine to its end and return its result, so a test can
 * change the machine or the environment between calls and ask again. Order is the main subject:
 * which source wins when several have an answer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cli/doctor/doctor_machine.hpp"
#include "cli/doctor/find_vllm.hpp"
#include "cli/doctor/service_account.hpp"
#include "support/async_test.hpp"
#include "support/scoped_env.hpp"

namespace tesmari::cli::doctor {
namespace {

namespace fs = std::filesystem;
using test_support::DoctorMachine;
using test_support::ScopedEnv;

std::string user_of(const DoctorMachine& machine) {
  return test_support::run_async(
      [&](boost::asio::io_context&) { return service_user(machine.paths()); });
}

fs::path home_of(const DoctorMachine& machine) {
  return test_support::run_async(
      [&](boost::asio::io_context&) { return service_home(machine.paths()); });
}

std::optional<fs::path> vllm_of(const DoctorMachine& machine) {
  return test_support::run_async(
      [&](boost::asio::io_context&) { return find_vllm(machine.paths()); });
}

TEST(DoctorServiceAccount, DropInLinesAndTheirFallbacks) {
  struct Case {
    const char* drop_in;
    std::string user;
    std::string home;  // relative to the home root when it does not begin with "/"
  };
  // Values are trimmed, and a later User line replaces an earlier one, so " second " gives
  // "second". A PATH entry does not hide the HOME entry after it. In the last case HOME is present
  // but blank: the result is an empty path, not the user's folder under the home root.
  const Case cases[] = {
      {"User=svc\n", "svc", "svc"},
      {"  User=indented\nUser=   \nUser= second \n", "second", "second"},
      {"User=svc\nEnvironment=\"PATH=/bin\"\nEnvironment=\"HOME=/srv/llm\"\n", "svc", "/srv/llm"},
      {"User=svc\r\nEnvironment=HOME=\r\n", "svc", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drop_in);
    const DoctorMachine machine;
    machine.drop_in(c.drop_in);
    EXPECT_EQ(user_of(machine), c.user);
    const fs::path expected =
        c.home.starts_with('/') || c.home.empty() ? fs::path(c.home) : machine.home(c.home);
    EXPECT_EQ(home_of(machine), expected);
  }
}

TEST(DoctorServiceAccount, SystemdThenTheEnvironmentThenRoot) {
  const DoctorMachine machine;
  {
    ScopedEnv systemd_user("FAKE_SYSTEMCTL_USER", " tesmari \n");
    ScopedEnv username("USERNAME", "alice");
    EXPECT_EQ(user_of(machine), "tesmari");
  }
  EXPECT_EQ(machine.calls().front(), "systemctl show tesmari.service --property=User --value");
  {
    // A failing systemctl, then USERNAME, even when empty, before USER.
    ScopedEnv systemd_user("FAKE_SYSTEMCTL_USER", "tesmari");
    // The exit code counts more than the output: "tesmari" is printed but must be ignored.
    ScopedEnv systemd_exit("FAKE_SYSTEMCTL_EXIT", "1");
    ScopedEnv username("USERNAME", "");
    ScopedEnv user("USER", "bob");
    EXPECT_EQ(user_of(machine), "");
  }
  {
    ScopedEnv user("USER", "bob");
    EXPECT_EQ(user_of(machine), "bob");
    EXPECT_EQ(home_of(machine), machine.home("bob"));
  }
  // The overrides of the blocks above are undone by now, so no source names a user and the fixed
  // name is left.
  machine.remove("systemctl");
  EXPECT_EQ(user_of(machine), "root");
}

// Programs are added from the lowest rank to the highest, so each new one has to win over those
// already there. The service home lies outside the home root, which keeps the first find from
// coming out of the search through the homes.
TEST(DoctorFindVllm, SystemProgramsThenHomesThenTheServiceHome) {
  const DoctorMachine machine;
  machine.drop_in("User=svc\nEnvironment=HOME=" + (machine.dir() / "srv").string() + "\n");
  EXPECT_EQ(vllm_of(machine), std::nullopt);

  const fs::path own = machine.program(machine.dir() / "srv/.local/bin/vllm", "#!/bin/sh\n");
  EXPECT_EQ(vllm_of(machine), own);

  const fs::path alice = machine.program(machine.home("alice") / ".local/bin/vllm", "#!/bin/sh\n");
  EXPECT_EQ(vllm_of(machine), alice);

  // A dangling link does not count; the second system-wide place does.
  fs::create_directories(machine.paths().system_vllm_programs[0].parent_path());
  fs::create_symlink(machine.dir() / "gone", machine.paths().system_vllm_programs[0]);
  const fs::path usr_bin = machine.program(machine.paths().system_vllm_programs[1], "#!/bin/sh\n");
  EXPECT_EQ(vllm_of(machine), usr_bin);
}

}  // namespace
}  // namespace tesmari::cli::doctor
