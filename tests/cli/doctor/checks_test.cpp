#include <gtest/gtest.h>

#include <string>

#include "cli/doctor/check_llama_cpp.hpp"
#include "cli/doctor/check_vllm.hpp"
#include "cli/doctor/doctor_machine.hpp"
#include "support/async_test.hpp"
#include "support/scoped_env.hpp"

namespace tesmari::cli::doctor {
namespace {

using test_support::DoctorMachine;
using test_support::ScopedEnv;

CheckRow vllm_row(const DoctorMachine& machine) {
  return test_support::run_async(
      [&](boost::asio::io_context&) { return check_vllm(machine.paths()); });
}

CheckRow llama_row() {
  return test_support::run_async([](boost::asio::io_context&) { return check_llama_cpp(); });
}

TEST(DoctorCheckVllm, VersionAsTheServiceUser) {
  struct Case {
    const char* output;
    const char* detail;
  };
  const Case cases[] = {
      {"0.9.1\n", "found (0.9.1)"},
      {"", "found"},
      {"WARNING: no GPU\n0.9.1\n", "found (WARNING: no GPU\n0.9.1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const DoctorMachine machine;
    machine.drop_in("User=svc\n");
    machine.on_path("vllm", std::string("#!/usr/bin/env bash\nprintf '") + c.output + "'\n");
    EXPECT_EQ(vllm_row(machine), (CheckRow{"vLLM", c.detail, CheckLevel::Ok}));
    EXPECT_EQ(machine.calls().front(), "sudo -n -H -u svc bash -c vllm version");
  }
}

TEST(DoctorCheckVllm, WhereItWasSeenWhenTheServiceCannotRunIt) {
  const DoctorMachine machine;
  machine.drop_in("User=svc\n");
  // The service's bash finds no vllm and sudo works: the search decides.
  EXPECT_EQ(vllm_row(machine), (CheckRow{"vLLM", "not installed", CheckLevel::Fail}));
  EXPECT_EQ(machine.calls().back(), "sudo -n -u svc true");

  // Without sudo, a program on the caller's PATH only.
  machine.remove("sudo");
  machine.on_path("vllm", "#!/bin/sh\n");
  EXPECT_EQ(vllm_row(machine),
            (CheckRow{"vLLM", "installed for current user but not accessible by tesmari service",
                      CheckLevel::Fail}));

  const auto alice = machine.program(machine.home("alice") / ".local/bin/vllm", "#!/bin/sh\n");
  EXPECT_EQ(vllm_row(machine), (CheckRow{"vLLM",
                                         "found at " + alice.string() +
                                             " but not accessible by tesmari service (user: svc)",
                                         CheckLevel::Fail}));
}

TEST(DoctorCheckVllm, SudoThatWantsAPasswordCannotTell) {
  const DoctorMachine machine;
  machine.drop_in("User=svc\n");
  machine.on_path("vllm", "#!/bin/sh\necho 0.9.1\n");
  ScopedEnv refuse("FAKE_SUDO_REFUSE", "1");
  EXPECT_EQ(vllm_row(machine),
            (CheckRow{"vLLM",
                      "cannot check access of tesmari service (user: svc): sudo: a password is "
                      "required",
                      CheckLevel::Warn}));
}

TEST(DoctorCheckLlamaCpp, VersionLinesAndFailures) {
  struct Case {
    const char* script;  // empty: no llama-server on PATH
    std::string detail;  // "{}" stands for the program's path
    CheckLevel level;
  };
  const Case cases[] = {
      {"", "not installed (optional, needed for GGUF models)", CheckLevel::Warn},
      {"#!/bin/sh\necho 'load_backend: loaded CUDA'\necho ' version: 4567 (abc) ' >&2\n"
       "echo 'built with cc' >&2\n",
       "found (version: 4567 (abc))", CheckLevel::Ok},
      {"#!/bin/sh\necho 'llama-server b1234'\n", "found (llama-server b1234)", CheckLevel::Ok},
      {"#!/bin/sh\n", "found", CheckLevel::Ok},
      {"#!/bin/sh\nexit 1\n", "found at {} but fails to run: exited with error", CheckLevel::Fail},
      {"#!/bin/sh\necho '\n  libmtmd.so: cannot open shared object file\nmore' >&2\nexit 127\n",
       "found at {} but fails to run: libmtmd.so: cannot open shared object file",
       CheckLevel::Fail},
      {"#!/nonexistent/interpreter\n", "found at {} but cannot execute: No such file or directory",
       CheckLevel::Fail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const DoctorMachine machine;
    std::string detail = c.detail;
    if (*c.script != '\0') {
      const std::string path = machine.on_path("llama-server", c.script).string();
      if (const auto at = detail.find("{}"); at != std::string::npos) detail.replace(at, 2, path);
    }
    EXPECT_EQ(llama_row(), (CheckRow{"llama.cpp", detail, c.level}));
  }
}

TEST(DoctorChecks, AProgramWithoutTheExecuteBitIsFoundButCannotRun) {
  const DoctorMachine machine;
  machine.drop_in("User=svc\n");
  machine.remove("sudo");
  const std::string llama = machine.unrunnable_on_path("llama-server").string();
  machine.unrunnable_on_path("vllm");
  EXPECT_EQ(llama_row(),
            (CheckRow{"llama.cpp", "found at " + llama + " but cannot execute: Permission denied",
                      CheckLevel::Fail}));
  EXPECT_EQ(vllm_row(machine),
            (CheckRow{"vLLM", "installed for current user but not accessible by tesmari service",
                      CheckLevel::Fail}));
}

}  // namespace
}  // namespace tesmari::cli::doctor
