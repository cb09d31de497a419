#pragma once
// The process side of the tree record (process_ledger.hpp): ChildProcess adds each
// tree it starts and removes it when released.

#include <sys/types.h>

namespace tesmari::platform::posix {

// Both do nothing until record_process_trees_in has chosen a file. Safe for concurrent
// use; the record's mutex is innermost.
void record_tree(pid_t leader);
void forget_tree(pid_t leader);
// For a process about to end after killing every tree: removes the record's file.
void forget_all_trees();

}  // namespace tesmari::platform::posix
