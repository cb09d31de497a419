#pragma once
// Looks at the machine's processes through /proc, so tests can check what survived.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <vector>

namespace tesmari::test_support {

struct ProcessIds {
  pid_t process_group = 0;
  pid_t session = 0;
};

// The group and session of a process that has not been reaped; nothing when it is gone.
std::optional<ProcessIds> process_ids(pid_t pid);

// The processes of group `group` that still run (zombies do not count).
std::vector<pid_t> live_members(pid_t group);

// Waits up to `limit` until no process of `group` runs; true when none does.
bool group_ends_within(pid_t group, std::chrono::milliseconds limit);

}  // namespace tesmari::test_support
