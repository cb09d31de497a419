#pragma once
// The building block of the async primitives in this folder (not for other modules):
// one suspended task that another thread wakes, and the FIFO queue that holds such tasks.
//
// Each waiter owns a one-slot concurrent channel bound to the waiting task's executor, so
// a wake is posted to that executor (never resumed inside `wake`), a wake that comes before
// the task suspends is kept, per-operation cancellation works, and shutting down the
// execution context destroys the suspended task together with its pending receive.
//
// Threading: `wake`, `wake_code` and every WaitQueue call run under the owning primitive's
// mutex; `wait` runs only in the task whose frame holds the waiter.

#include <deque>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

namespace tesmari::util::async::detail {

class Waiter {
 public:
  explicit Waiter(const boost::asio::any_io_executor& executor);
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Wakes the task with `code`; at most once per waiter.
  void wake(boost::system::error_code code);
  // The code given to `wake`, or nothing while the waiter has not been woken.
  std::optional<boost::system::error_code> wake_code() const { return wake_code_; }

  // Suspends until woken or until the awaiting operation is cancelled (it may also throw
  // operation_aborted when the task was cancelled before it suspended). A wake may race a
  // cancellation, so the caller tells the outcome by `wake_code` under its mutex.
  boost::asio::awaitable<void> wait();

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
  std::optional<boost::system::error_code> wake_code_;
};

class WaitQueue {
 public:
  bool empty() const { return waiters_.empty(); }
  void push_back(Waiter& waiter) { waiters_.push_back(&waiter); }
  // Takes the oldest waiter out of the queue; null when empty.
  Waiter* pop_front();
  // Takes `waiter` out of the queue if it is still there.
  void remove(const Waiter& waiter);
  // Wakes every queued waiter with `code` and empties the queue.
  void wake_all(boost::system::error_code code);

 private:
  std::deque<Waiter*> waiters_;
};

// Queues a waiter in `queue`, releases `lock` (the mutex that guards the queue) and waits.
// Returns the wake's code, or nothing when the wait was cancelled. The waiter leaves the
// queue however the frame ends (woken, cancelled, or destroyed with its execution context).
boost::asio::awaitable<std::optional<boost::system::error_code>> wait_in(
    std::unique_lock<std::mutex> lock, WaitQueue& queue);

}  // namespace tesmari::util::async::detail
