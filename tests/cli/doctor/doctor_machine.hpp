#pragma once
// A machine of its own for the doctor's tests: a temporary folder that holds the paths
// record's places (the drop-in, the home root, the system-wide vLLM programs) and a
// program folder that is all of PATH. That folder holds the fake sudo, setfacl,
// systemctl, apt-get and curl, which log their arguments to one file, and links to the
// few real programs that the fakes and the grant's commands need.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/doctor/doctor_paths.hpp"
#include "platform/platform.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace tesmari::test_support {

class DoctorMachine {
 public:
  DoctorMachine() {
    for (const char* fake : {"sudo", "setfacl", "systemctl", "apt-get", "curl"}) {
      std::filesystem::create_symlink(doctor_fakes_dir() / fake, bin_ / fake);
    }
    for (const char* real : {"bash", "sh", "env", "cat", "mkdir", "ln", "chmod", "mv", "true"}) {
      std::filesystem::create_symlink(*platform::find_program(real), bin_ / real);
    }
    path_env_.emplace("PATH", bin_.string());
  }

  const cli::doctor::DoctorPaths& paths() const { return paths_; }
  const TempDir& dir() const { return dir_; }
  std::filesystem::path home(std::string_view user) const { return paths_.home_root / user; }

  // The service's drop-in file with `text`.
  void drop_in(std::string_view text) const { dir_.write(paths_.service_drop_in, text); }

  // An executable file at `path` with `text`.
  std::filesystem::path program(const std::filesystem::path& path, std::string_view text) const {
    dir_.write(path, text);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    return path;
  }
  // An executable file on PATH.
  std::filesystem::path on_path(std::string_view name, std::string_view text) const {
    return program(bin_ / name, text);
  }
  // A file on PATH without the execute bit.
  std::filesystem::path unrunnable_on_path(std::string_view name) const {
    return dir_.write(bin_ / name, "#!/bin/sh\n");
  }
  // Takes a program off PATH.
  void remove(std::string_view name) const { std::filesystem::remove(bin_ / name); }

  // The fakes' log, one line per call (a line feed inside an argument breaks it).
  std::string log() const { return read_file(log_); }
  // The fakes' log lines, in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::string text = log();
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }

 private:
  static std::filesystem::path doctor_fakes_dir() {
    return fake_tools_dir().parent_path() / "doctor_bin";
  }

  TempDir dir_;
  std::filesystem::path bin_ = dir_.make_dir("bin");
  std::filesystem::path log_ = dir_ / "tools.log";
  cli::doctor::DoctorPaths paths_{
      .service_drop_in = dir_ / "etc" / "tesmari.service.d" / "user.conf",
      .home_root = dir_.make_dir("home"),
      .system_vllm_programs = {dir_ / "usr" / "local" / "bin" / "vllm",
                               dir_ / "usr" / "bin" / "vllm"}};
  ScopedEnv log_env_{"FAKE_TOOL_LOG", log_.string()};
  ScopedEnv username_env_{"USERNAME", std::nullopt};
  ScopedEnv user_env_{"USER", std::nullopt};
  std::optional<ScopedEnv> path_env_;
};

}  // namespace tesmari::test_support
