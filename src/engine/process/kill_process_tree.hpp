#pragma once
// Ending the process tree of a back-end by its PID, for callers that hold only the PID
// (loads in progress, stale stops, shutdown).

#include <cstdint>

#include "platform/process.hpp"

namespace tesmari::engine::process {

// Graceful asks the tree to end (SIGINT to the group), Forced kills it (SIGKILL). Only a
// tree this daemon started and still owns is signalled; PIDs 0 and 1, unknown PIDs and
// released children are passed over. Does not wait and reports nothing.
void kill_process_tree(std::uint32_t pid, platform::TreeSignal signal);

}  // namespace tesmari::engine::process
