#pragma once
// A broadcast wake-up for coroutines: `notify_waiters` wakes the tasks that wait at that
// moment and stores nothing, so a task that starts waiting later waits for the next call.
//
// Safe for concurrent use from any thread. Woken tasks resume on their own executors,
// never inside `notify_waiters`. Destroying the Notify while tasks wait ends their waits
// with operation_aborted.

#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace tesmari::util::async {

class Notify {
  struct State;

 public:
  Notify();
  ~Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  // Completes at the first `notify_waiters` after the wait began. Cancellable through the
  // awaiting operation's cancellation slot; a cancelled or aborted wait throws
  // boost::system::system_error (operation_aborted).
  boost::asio::awaitable<void> wait();

  // As `wait`, but completes at once when `already_done` returns true. `already_done` runs
  // under the lock that `notify_waiters` takes, so a condition made true before a
  // `notify_waiters` call is either seen here or wakes this wait: it is never missed.
  boost::asio::awaitable<void> wait_unless(std::function<bool()> already_done);

  void notify_waiters();

 private:
  static boost::asio::awaitable<void> wait_on(std::shared_ptr<State> state,
                                              std::function<bool()> already_done);

  std::shared_ptr<State> state_;
};

}  // namespace tesmari::util::async
