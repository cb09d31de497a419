#pragma once
// Whether a back-end's output pumps have read their streams to the end. A caller that saw
// the process exit waits for this before it reads the process's last lines from the log
// buffer: the pumps may still be copying them.

#include <atomic>
#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace tesmari::engine::process {

// Safe for concurrent use: pumps finish on any thread of the daemon's pool.
class OutputDrain {
 public:
  void pump_started() { open_pumps_.fetch_add(1, std::memory_order_relaxed); }
  void pump_finished() { open_pumps_.fetch_sub(1, std::memory_order_acq_rel); }
  bool drained() const { return open_pumps_.load(std::memory_order_acquire) == 0; }

 private:
  std::atomic<int> open_pumps_{0};
};

// Completes once `drain` is drained or `limit` has passed (a grandchild that keeps the
// pipe open holds the streams open), checking every 10 ms.
boost::asio::awaitable<void> wait_drained(const OutputDrain& drain,
                                          std::chrono::milliseconds limit);

}  // namespace tesmari::engine::process
