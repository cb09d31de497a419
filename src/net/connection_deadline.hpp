#pragma once
// The time limit of a connection between answers: the moment by which the client must
// have sent what it owes (a whole request head, the next request), moved as the
// connection goes on and lifted while an answer is in progress. Internal to the server.
//
// One timer per connection, re-armed only when it fires: moving the deadline later (what
// every request does) costs a clock read, not a timer operation. Touched only on the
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
  void expire_after(Clock::duration limit) { expire_at(Clock::now() + limit); }
  // No limit until the next `expire_after` (an answer is in progress).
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
  bool stopped_ = false;
};

}  // namespace tesmari::net
