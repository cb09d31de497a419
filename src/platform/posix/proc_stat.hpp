#pragma once
// What /proc tells about a process: its group, its session and when it started. The
// folder is a parameter so that tests can read a made-up one.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <unordered_map>

namespace tesmari::platform::posix {

inline const std::filesystem::path kProcFolder = "/proc";

struct ProcStat {
  pid_t process_group = 0;
  pid_t session = 0;
  // Clock ticks after boot (field 22 of /proc/PID/stat). With the PID it names one
  // process for good: a reused PID starts at another time.
  std::uint64_t start_time = 0;
};

// The stat of `pid` in `proc_folder`; nothing when the process is gone (a zombie still
// answers), also when it ends while its file is read, and when the file is unreadable,
// malformed or larger than a stat line can be. Never throws for what the file holds.
std::optional<ProcStat> read_proc_stat(pid_t pid,
                                       const std::filesystem::path& proc_folder = kProcFolder);

// The stat of every process listed in `proc_folder`, in one pass over it: a look at the
// whole machine at one moment. Processes that end while it is taken are left out.
std::unordered_map<pid_t, ProcStat> read_all_proc_stats(
    const std::filesystem::path& proc_folder = kProcFolder);

}  // namespace tesmari::platform::posix
