#pragma once
// The time limit of a connection: the moment by which the client must have sent what it
// owes (a whole request head, the next request, more of a request body awaited), moved
// as the connection goes on and lifted while the server works on an answer. Internal to
// the server.
//
// One timer per connection, re-armed only when it fires: moving the deadline later (what
// every request does) costs a clock read, not a timer operation. While the deadline is
// lifted the timer looks again after the shortest limit given so far, so that the next
// deadline set from now on is never earlier than the armed expiry. Touched only on the
// connection's executor.

#include <chrono>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tesmari::net {

class ConnectionDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ConnectionDeadline(const boost::asio::any_io_executor& executor);

  // The client must act by `when`, or within `limit` from now.
  void expire_at(Clock::time_point when);
  void expire_after(Clock::duration limit);
  // No limit until the next `expire_at` or `expire_after` (an answer is in progress).
  void lift();
  // Ends `passed` at once and for good: the connection is over.
  void stop();

  // Completes once the deadline has passed while set (never while lifted), or once
  // `stop` was called. Throws operation_aborted when cancelled.
  boost::asio::awaitable<void> passed();

 private:
  boost::asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point armed_at_ = Clock::time_point::max();
  // How long a lifted deadline's timer waits before it looks again.
  Clock::duration lifted_recheck_;
  bool stopped_ = false;
};

}  // namespace tesmari::net
