#pragma once
// A latch that is set once and wakes every waiter: "the client went away", "shut down".
//
// Copies share one event. Safe for concurrent use from any thread and executor.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

namespace tesmari::net {

class OneShotEvent {
  struct State;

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

  // While it lives, the event's `set` emits a terminal cancellation on its slot, through
  // `executor` (at once when `set` runs on that executor's thread). Make it, bind its slot
  // to one operation at a time and destroy it on the thread of `executor`, a
  // single-threaded one. An event set before the Cut was made emits nothing.
  class Cut {
   public:
    Cut(const OneShotEvent& event, const boost::asio::any_io_executor& executor);
    ~Cut();
    Cut(const Cut&) = delete;
    Cut& operator=(const Cut&) = delete;

    boost::asio::cancellation_slot slot() const;

   private:
    friend class OneShotEvent;
    struct Hook;
    std::shared_ptr<State> state_;
    std::shared_ptr<Hook> hook_;
  };

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tesmari::net
