#include "support/fake_proc.hpp"

#include <fmt/format.h>

namespace tesmari::test_support {

std::string stat_line(pid_t pid, const std::string& name, pid_t group, pid_t session,
                      std::uint64_t start_time) {
  // Fields 7 to 21, between the session and the start time: terminal, its group, flags,
  // fault counts, times, priority, nice, threads, interval.
  return fmt::format("{} ({}) S 1 {} {} 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 {} 8192 100\n", pid,
                     name, group, session, start_time);
}

void FakeProc::add(pid_t pid, pid_t group, pid_t session, std::uint64_t start_time) const {
  add_text(pid, stat_line(pid, "sleep", group, session, start_time));
}

void FakeProc::add_text(pid_t pid, const std::string& text) const {
  dir_.write(std::to_string(pid) + "/stat", text);
}

}  // namespace tesmari::test_support
