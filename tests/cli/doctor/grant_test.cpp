/*
 * Runs grant_vllm_access against a DoctorMachine and checks the commands in its log, the console
 * text and the files left behind. A test first writes the drop-in that names the service user and
 * puts programs in place, then calls grant, and reads the log afterwards. In the successful runs
 * the program's first line decides the result: a system Python leads to a wrapper script, an
 * interpreter inside the owner's venv to a symlink. The other tests pin down where a run stops and
 * what is still untouched by then.
 */
#include "cli/doctor/grant_vllm_access.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/doctor/doctor_machine.hpp"
#include "cli/doctor/service_control.hpp"
#include "cli/doctor/wrapper_script.hpp"
#include "cli/recording_console.hpp"
#include "support/async_test.hpp"
#include "support/scoped_env.hpp"

namespace tesmari::cli::doctor {
namespace {

namespace fs = std::filesystem;
using test_support::DoctorMachine;
using test_support::RecordingConsole;
using test_support::ScopedEnv;

void grant(const DoctorMachine& machine, RecordingConsole& console, std::string program) {
  test_support::run_async([&](boost::asio::io_context&) {
    return grant_vllm_access(console, machine.paths(), program);
  });
}

// The two log lines of one setfacl run through the fake sudo.
void add_setfacl(std::string& log, const std::string& args) {
  log += fmt::format("sudo -n setfacl {0}\nsetfacl {0}\n", args);
}

// "x" on each folder from the home root down to `folder`.
void add_traverse(std::string& log, const fs::path& home_root, const fs::path& folder) {
  // For a home root /h and the folder /h/alice/.local this logs /h, /h/alice and /h/alice/.local,
  // in that order. The folder has to lie below the root: for the root itself lexically_relative
  // gives ".", which would add a second entry.
  fs::path built = home_root;
  add_setfacl(log, "-m u:nobody:x " + built.string());
  for (const fs::path& part : folder.lexically_relative(home_root)) {
    built /= part;
    add_setfacl(log, "-m u:nobody:x " + built.string());
  }
}

// Returns the command's stdout with the exit code at the end, so one comparison covers both. popen
// does not capture stderr; a caller who wants it adds 2>&1 to the command.
std::string run_shell(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[256];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  return fmt::format("{}exit={}", output, WEXITSTATUS(status));
}

TEST(DoctorGrant, PerUserInstallUnderTheSystemPythonGetsAWrapper) {
  const DoctorMachine machine;
  machine.drop_in("User=nobody\n");
  const fs::path home = machine.paths().home_root;
  const fs::path alice = machine.home("alice");
  const fs::path program = machine.program(alice / ".local/bin/vllm", "#!/usr/bin/python-test\n");
  machine.dir().make_dir(alice / ".local/lib/python3.11/site-packages");
  const fs::path cache = machine.dir().make_dir(alice / ".cache/huggingface");
  const fs::path link = machine.home("nobody") / ".local/bin/vllm";
  // The staged file sits in the link's own folder, which lets mv finish with a rename instead of a
  // copy.
  const fs::path staged = link.parent_path() / ".vllm.tesmari-new";
  RecordingConsole console;
  grant(machine, console, program.string());

  // The expected log is compared as one string, so order and repeats both count. Each add_traverse
  // starts at the home root again: the root and alice's folder therefore appear three times, for
  // the program, the cache and .local.
  std::string expected;
  add_traverse(expected, home, program.parent_path());
  add_setfacl(expected, "-m u:nobody:rx " + program.string());
  add_traverse(expected, home, cache.parent_path());
  // Capital X gives execute to folders and to files that already have it, so plain cached data
  // stays non-executable. The cache gets w as well; .local/lib further down does not.
  add_setfacl(expected, "-R -m u:nobody:rwX " + cache.string());
  expected += fmt::format("sudo -n -u nobody mkdir -p {}\n", link.parent_path().string());
  add_traverse(expected, home, alice / ".local");
  add_setfacl(expected, "-R -m u:nobody:rX " + (alice / ".local/lib").string());
  // The script text travels as $1 and the staged path as $2, with tesmari-wrapper filling $0, so
  // bash -c parses neither as shell code. The text has several lines, and so does this log entry.
  expected +=
      fmt::format(R"(sudo -n -u nobody bash -c printf '%s' "$1" > "$2" tesmari-wrapper {} {})",
                  wrapper_script(alice, program), staged.string()) +
      "\n";
  expected += fmt::format("sudo -n -u nobody chmod +x {}\n", staged.string());
  expected += fmt::format("sudo -n -u nobody mv -fT {} {}\n", staged.string(), link.string());
  EXPECT_EQ(machine.log(), expected);

  EXPECT_EQ(console.err(), "");
  EXPECT_EQ(console.out(),
            fmt::format("  Granting service user (nobody) access...\n"
                        "  Granting access to HuggingFace cache...\n"
                        "  Granting access to user site-packages: {}\n"
                        "  Creating wrapper script at {}\n{}",
                        (alice / ".local/lib").string(), link.string(), restart_hint()));
  // The file holds the python* pattern itself, which is expanded when the wrapper runs, not when
  // it is written. The ${PYTHONPATH:+...} part adds a colon and the old value if there is one, and
  // nothing otherwise.
  EXPECT_EQ(test_support::read_file(link),
            fmt::format("#!/bin/bash\n"
                        "export PYTHONPATH=\"$(echo {}/.local/lib/python*/site-packages)"
                        "${{PYTHONPATH:+:$PYTHONPATH}}\"\n"
                        "exec {} \"$@\"\n",
                        alice.string(), program.string()));
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_EQ(fs::status(link).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

// The owner's folder name holds blanks, a semicolon, a single quote and a command substitution. If
// a part of it ran as shell code, touch would leave a file named pwned.
TEST(DoctorGrant, WrapperQuotesPathsWithBlanksAndShellCharacters) {
  const DoctorMachine machine;
  machine.drop_in("User=nobody\n");
  const fs::path owner = machine.home("al ice; touch pwned '$(touch pwned)");
  const fs::path program = machine.program(owner / ".local/bin/vllm", "#!/usr/bin/python3\n");
  const fs::path site = machine.dir().make_dir(owner / ".local/lib/python3.11/site-packages");
  RecordingConsole console;
  grant(machine, console, program.string());
  ASSERT_EQ(console.err(), "");

  const fs::path link = machine.home("nobody") / ".local/bin/vllm";
  EXPECT_EQ(run_shell(fmt::format("bash -n '{}' 2>&1", link.string())), "exit=0");
  // The program the wrapper execs now reports how it was called.
  machine.program(program, "#!/bin/sh\necho \"ran $0 $* PYTHONPATH=$PYTHONPATH\"\n");
  // touch pwned uses a relative path, so the working folder decides where the file would land:
  // here, where the last check looks.
  test_support::ScopedCwd cwd(machine.dir().path());
  // $* joins the arguments with blanks, so 'a b' prints without its quotes. The owner's
  // site-packages come before the caller's /x.
  EXPECT_EQ(
      run_shell(fmt::format("PYTHONPATH=/x '{}' serve 'a b'", link.string())),
      fmt::format("ran {} serve a b PYTHONPATH={}:/x\nexit=0", program.string(), site.string()));
  EXPECT_FALSE(fs::exists(machine.dir() / "pwned"));
}

TEST(DoctorGrant, ProgramWithItsOwnInterpreterGetsALinkInOneStep) {
  const DoctorMachine machine;
  machine.drop_in("User=nobody\n");
  const fs::path venv = machine.home("alice") / ".local/share/pipx/venvs/vllm";
  const fs::path python = machine.program(venv / "bin/python", "");
  const fs::path program = machine.program(venv / "bin/vllm", "#!" + python.string() + "\n");
  const fs::path link = machine.home("nobody") / ".local/bin/vllm";
  fs::create_directories(link.parent_path());
  fs::create_symlink(machine.dir() / "old-vllm", link);
  RecordingConsole console;
  grant(machine, console, program.string());

  EXPECT_EQ(console.err(), "");
  EXPECT_EQ(console.out(),
            fmt::format("  Granting service user (nobody) access...\n"
                        "  Granting access to venv: {}\n"
                        "  Symlinked {} -> {}\n{}",
                        venv.string(), link.string(), program.string(), restart_hint()));
  EXPECT_EQ(fs::read_symlink(link), program);
  // The grants are looked up in any order, but the link has to be the last call, after the access
  // it depends on.
  const auto calls = machine.calls();
  const auto has = [&](const std::string& call) {
    return std::ranges::find(calls, call) != calls.end();
  };
  EXPECT_TRUE(has("setfacl -m u:nobody:rx " + program.string()));
  EXPECT_TRUE(has("setfacl -m u:nobody:rx " + python.string()));
  EXPECT_TRUE(has("setfacl -R -m u:nobody:rX " + venv.string()));
  EXPECT_EQ(calls.back(),
            fmt::format("sudo -n -u nobody ln -sfT {} {}", program.string(), link.string()));
}

TEST(DoctorGrant, EndsBeforeAnyChangeWhenAPreconditionFails) {
  struct Case {
    const char* name;
    std::string drop_in;
    const char* program;  // relative to the machine's folder; created unless "missing"
    const char* first_line;
    std::string error;  // "{}" stands for the program's path
  };
  // The empty user comes from a drop-in without a User line: the lookup goes on to the
  // environment, where USERNAME is set to an empty value below. In the last case a system Python
  // runs a program that lies in no user's home, so there is no owner whose packages a wrapper
  // could point to.
  const Case cases[] = {
      {"missing program", "User=nobody\n", "missing", "", "  Error: {} not found.\n"},
      {"empty user", "Environment=HOME=/srv\n", "home/alice/vllm", "#!/bin/sh",
       "  Error: the tesmari service user is empty; no access was granted.\n"},
      {"root", "User=root\n", "home/alice/vllm", "#!/bin/sh",
       "  Error: the tesmari service runs as root; no access was granted.\n"},
      {"unknown user", "User=no-such-user-of-tesmari\n", "home/alice/vllm", "#!/bin/sh",
       "  Error: the tesmari service user (no-such-user-of-tesmari) does not exist on this "
       "system.\n"},
      {"system Python outside the homes", "User=nobody\n", "usr/local/bin/vllm",
       "#!/usr/local/bin/python3", "  Error: cannot determine owner home directory for {}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DoctorMachine machine;
    machine.drop_in(c.drop_in);
    ScopedEnv username("USERNAME", "");
    const fs::path program = machine.dir() / c.program;
    if (std::string_view(c.program) != "missing") {
      machine.program(program, std::string(c.first_line) + "\n");
    }
    RecordingConsole console;
    grant(machine, console, program.string());
    std::string error = c.error;
    if (const auto at = error.find("{}"); at != std::string::npos) {
      error.replace(at, 2, program.string());
    }
    EXPECT_EQ(console.err(), error);
    EXPECT_EQ(console.out(), "");
    // Asking systemd for the user is allowed; a sudo or setfacl call is not.
    for (const std::string& call : machine.calls()) {
      EXPECT_TRUE(call.starts_with("systemctl show")) << call;
    }
  }
}

TEST(DoctorGrant, NoSetfaclLeavesTheExistingLink) {
  const DoctorMachine machine;
  machine.drop_in("User=nobody\n");
  machine.remove("setfacl");
  const fs::path program =
      machine.program(machine.home("alice") / ".local/bin/vllm", "#!/bin/sh\n");
  const fs::path link = machine.home("nobody") / ".local/bin/vllm";
  fs::create_directories(link.parent_path());
  fs::create_symlink("/opt/old/vllm", link);
  RecordingConsole console;
  grant(machine, console, program.string());

  // The install attempt is logged twice, by sudo and by apt-get. It does not bring setfacl back on
  // this machine, so the run ends before the first grant and before the link is replaced.
  EXPECT_EQ(machine.calls(),
            (std::vector<std::string>{"sudo -n apt-get install -y acl", "apt-get install -y acl"}));
  EXPECT_EQ(console.out(), "  Installing acl package...\n");
  EXPECT_EQ(console.err(), "  Error: setfacl not available. Install with: sudo apt install acl\n");
  EXPECT_EQ(fs::read_symlink(link), "/opt/old/vllm");
}

TEST(DoctorGrant, AFailedGrantStopsAndSaysWhatFailed) {
  const DoctorMachine machine;
  machine.drop_in("User=nobody\n");
  const fs::path program =
      machine.program(machine.home("alice") / ".local/bin/vllm", "#!/bin/sh\n");
  ScopedEnv setfacl_exit("FAKE_SETFACL_EXIT", "1");
  RecordingConsole console;
  grant(machine, console, program.string());

  const std::string home = machine.paths().home_root.string();
  // The first grant, on the home root, already fails, and no further folder is tried.
  EXPECT_EQ(machine.calls(), (std::vector<std::string>{"sudo -n setfacl -m u:nobody:x " + home,
                                                       "setfacl -m u:nobody:x " + home}));
  EXPECT_EQ(console.err(), fmt::format("  Failed: sudo -n setfacl -m u:nobody:x {}: setfacl: "
                                       "Operation not supported\n",
                                       home));
  EXPECT_EQ(console.out(), "  Granting service user (nobody) access...\n");
  EXPECT_FALSE(fs::exists(machine.home("nobody")));
}

}  // namespace
}  // namespace tesmari::cli::doctor
