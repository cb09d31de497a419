#pragma once
// The thread every child of this process is forked from. Linux sends a child's
// parent-death signal when the thread that forked it ends, not the process: children
// forked from a pool thread, a test's thread or a worker that is replaced would be
// killed with that thread. This one thread starts on first use and lives until the
// process ends; callers block until their job has run on it.

#include <functional>

namespace tesmari::platform::posix {

// Runs `job` on the spawn thread and returns when it has finished. Jobs run one at a
// time, in the order they arrive; the spawn thread has every signal blocked. Safe for
// concurrent use; `job` must not throw.
void run_on_spawn_thread(const std::function<void()>& job);

}  // namespace tesmari::platform::posix
