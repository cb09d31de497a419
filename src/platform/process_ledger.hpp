#pragma once
// A record on disk of the process trees this process has started and not released, so
// that after it was killed without cleaning up, its next start can end what it left.
//
// POSIX: a child dies with the daemon through its parent-death signal, but whatever the
// child started lives on in its process group; the record names each group by its
// leader's PID and start time. Windows: a job object ends its tree when the last handle
// to it closes, which the death of the daemon does; nothing is recorded or swept.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tesmari::platform {

struct TreeSweep {
  std::size_t ended = 0;             // groups killed
  std::vector<std::string> skipped;  // "FILE: REASON" for each record that was not read
};

// Ends the trees recorded in `folder` by processes that no longer run, and removes
// their records; a record of a process that still runs is left alone. A group is
// signalled only while its leader runs with the recorded start time, or, when the leader
// is gone, while members of its group and session remain that started no earlier than
// it (a group ID is not reused while the group has members); a leader's PID that now
// names another process is never signalled, and neither is a tree of this process, also
// one started while the sweep runs. A record file larger than kMaxRegularFileBytes is
// skipped, never read. Looks at each process once, however many records name it.
// Blocks while it reads: run it off the I/O threads. Safe to run while trees start.
TreeSweep end_abandoned_process_trees(const std::filesystem::path& folder);

// From now on keeps a record, in a file of its own in `folder` (created when missing),
// of this process and of each tree it starts, until the tree is released. The error is
// the reason the record cannot be written; the trees are then not recorded.
std::expected<void, std::string> record_process_trees_in(const std::filesystem::path& folder);

}  // namespace tesmari::platform
