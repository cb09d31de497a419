#pragma once
// What /proc tells about a process: its group, its session and when it started.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tesmari::platform::posix {

struct ProcStat {
  pid_t process_group = 0;
  pid_t session = 0;
  // Clock ticks after boot (field 22 of /proc/PID/stat). With the PID it names one
  // process for good: a reused PID starts at another time.
  std::uint64_t start_time = 0;
};

// Nothing when the process is gone (a zombie still answers) or the file is unreadable.
std::optional<ProcStat> read_proc_stat(pid_t pid);

// Every PID listed in /proc now.
std::vector<pid_t> running_pids();

}  // namespace tesmari::platform::posix
