#pragma once
// The one thread that starts this process's children. Starting a program costs its caller
// a while (Linux copies the page tables of a large process on fork and waits for the
// exec; Windows loads the image and looks the program up): on this thread that time
// never holds a thread that serves requests. It also keeps what Linux ties to the
// forking thread: a child's parent-death signal fires when the thread that forked it
// ends, not the process, so owned trees are forked here, from a thread that lives as
// long as the process. The thread starts on first use and takes no signal; jobs run one
// at a time, in the order they arrive. For the platform layer only.

#include <functional>

#include <boost/asio/awaitable.hpp>

namespace tesmari::platform {

// Runs `job` on the start thread while the awaiting coroutine is suspended, and resumes
// the coroutine on its own executor once the job has returned. The job cannot be
// interrupted: a cancelled caller still waits for it, so it may refer to the caller's
// locals. Its execution context counts the job as work until it resumes. `job` must not
// throw.
boost::asio::awaitable<void> on_start_thread(std::function<void()> job);

// Runs `job` on the start thread and returns once it has returned, blocking the calling
// thread: for work outside coroutines (the sweep of abandoned trees at start-up). `job`
// must not throw.
void run_on_start_thread(const std::function<void()>& job);

// Prepares the calling thread, the start thread, before its first job: on POSIX, blocks
// every signal. Implemented once per system.
void prepare_start_thread();

}  // namespace tesmari::platform
