#pragma once
// A made-up /proc folder: one "PID/stat" file per process, as the kernel writes them.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace tesmari::test_support {

// The stat line of a process with these fields; the others hold plausible values.
std::string stat_line(pid_t pid, const std::string& name, pid_t group, pid_t session,
                      std::uint64_t start_time);

class FakeProc {
 public:
  const std::filesystem::path& path() const { return dir_.path(); }
  // Lists process `pid` with the stat line of `stat_line`.
  void add(pid_t pid, pid_t group, pid_t session, std::uint64_t start_time) const;
  // Lists process `pid` with `text` as its whole stat file.
  void add_text(pid_t pid, const std::string& text) const;

 private:
  TempDir dir_;
};

}  // namespace tesmari::test_support
