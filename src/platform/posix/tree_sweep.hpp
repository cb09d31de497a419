#pragma once
// The sweep of the tree record (process_ledger.hpp) on POSIX, in two steps: a plan that
// only reads (the record files, then one look at every process), and the signals. The
// folders are parameters so that the plan can be tested on made-up ones.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tesmari::platform::posix {

// A record is rewritten into its name with this suffix, then renamed; the sweep skips
// such files.
inline constexpr std::string_view kTemporaryRecordSuffix = ".tmp";

// A process that shows a recorded group still holds its ID: the leader itself, running
// with its recorded start time, or, once the leader is gone, a member of its group and
// session that started no earlier than it (a group ID is not reused while the group has
// members).
struct GroupWitness {
  pid_t pid = 0;
  std::uint64_t start_time = 0;
};

struct AbandonedGroup {
  pid_t leader = 0;
  std::vector<GroupWitness> witnesses;  // never empty
};

struct SweepPlan {
  // The groups of records whose process no longer runs, that some process vouches for.
  std::vector<AbandonedGroup> groups;
  // The record files of processes that no longer run, to be removed once swept.
  std::vector<std::filesystem::path> spent_records;
  // "FILE: REASON" for each record file that could not be read whole (one larger than
  // kMaxRegularFileBytes is never read); such a record is left as it is.
  std::vector<std::string> skipped;
};

// Reads every record in `record_folder` (temporary files aside), then takes one look at
// the processes in `proc_folder` and judges all records against it. Reads only. A record
// is read before the look, so a process that writes one is seen running if it still does.
SweepPlan plan_sweep(const std::filesystem::path& record_folder,
                     const std::filesystem::path& proc_folder);

// Kills each planned group by force, provided one of its witnesses still runs as it was
// seen and the group is not a tree of this process; answers how many were killed. Runs
// on the start thread, where this process forks and adopts each tree of its own in one
// step, so a back-end started while the sweep runs never is among them.
std::size_t end_groups(const std::vector<AbandonedGroup>& groups,
                       const std::filesystem::path& proc_folder);

}  // namespace tesmari::platform::posix
