#pragma once
// Between the process side and the tree record (process_ledger.hpp): ChildProcess adds
// each tree it starts and removes it when released, and the sweep asks which trees are
// this process's own.

#include <sys/types.h>

namespace tesmari::platform::posix {

// Both do nothing until record_process_trees_in has chosen a file. Safe for concurrent
// use; the record's mutex is innermost.
void record_tree(pid_t leader);
void forget_tree(pid_t leader);
// For a process about to end after killing every tree: removes the record's file.
void forget_all_trees();

// Whether `leader` leads a tree this process started and has not released. A tree is
// forked and adopted in one job on the start thread, so on that thread the answer cannot
// change to true before the caller's next signal. Safe for concurrent use.
bool owns_tree(pid_t leader);

}  // namespace tesmari::platform::posix
