#pragma once
// A latch that is set once and wakes every waiter: "the client went away", "shut down".
//
// Copies share one event. Safe for concurrent use from any thread and executor.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace tesmari::net {

class OneShotEvent {
 public:
  // `executor` keeps the waits' outstanding work; waiters resume on their own executor.
  explicit OneShotEvent(const boost::asio::any_io_executor& executor);

  // Sets the event and wakes every waiter (each resumes through its own executor, never
  // inline). Setting it again does nothing.
  void set() const;
  bool is_set() const;

  // Completes once the event is set (at once when it already is). The wait honours the
  // calling coroutine's cancellation (for example as the loser of `a || b`): a cancelled
  // wait throws operation_aborted.
  boost::asio::awaitable<void> wait() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tesmari::net
