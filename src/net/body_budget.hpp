#pragma once
// How many bytes of request bodies the server holds at once. A body reserves the room it
// is read into before its bytes are read: the whole server holds at most `total` bytes of
// request bodies, and one connection at most `per_connection` of them. A body that does
// not fit waits, behind the bodies that asked before it, until others are dropped; its
// bytes stay unread meanwhile, which its client sees as flow control (over HTTP/2 its
// stream gets no window, over HTTP/1.1 nobody reads the socket). A wait longer than
// `wait_limit` fails, and the request is answered that the server holds too many bodies.
// A body larger than a whole bound waits until it is alone within it: it is never
// refused for its size, and a lone client within the bounds never waits.
//
//   ConnectionBodyBudget budget(context.bodies);  // one per connection
//   BodyReservation room;                          // one per body, held as long as its bytes
//   if (!budget.reserve_at_once(room, size) && !co_await budget.reserve(room, size, gone)) ...

#include <chrono>
#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "net/one_shot_event.hpp"
#include "util/async/async_weighted_semaphore.hpp"

namespace tesmari::net {

// The bound of the whole server, shared by all its connections. Safe for concurrent use
// from any thread.
class BodyBudget {
 public:
  BodyBudget(std::size_t total, std::size_t per_connection, std::chrono::milliseconds wait_limit);

 private:
  friend class ConnectionBodyBudget;

  // Constant after construction.
  const std::size_t per_connection_;
  const std::chrono::milliseconds wait_limit_;
  util::async::AsyncWeightedSemaphore total_;
};

// The room one body holds, within its connection's share and the server's total; given
// back when it is destroyed. It may outlive the connection and the budget.
class BodyReservation {
 private:
  friend class ConnectionBodyBudget;

  util::async::AsyncWeightedSemaphore::Units share_;
  util::async::AsyncWeightedSemaphore::Units total_;
};

// One connection's share of the server's budget, through which its bodies reserve room.
// Made by the connection and used on its executor only.
class ConnectionBodyBudget {
 public:
  explicit ConnectionBodyBudget(std::shared_ptr<BodyBudget> budget);

  // Grows `reservation` to hold `bytes` in all when the room is free now and no body waits
  // for room before it; false otherwise, and the reservation is unchanged.
  bool reserve_at_once(BodyReservation& reservation, std::size_t bytes);
  // Grows `reservation` to hold `bytes` in all, after a wait in turn when the room is not
  // free. False when the wait lasted longer than the budget's wait limit, or `client_gone`
  // was set first; the reservation is then unchanged.
  boost::asio::awaitable<bool> reserve(BodyReservation& reservation, std::size_t bytes,
                                       const OneShotEvent& client_gone);

 private:
  // What a reservation that holds `held` needs more of `semaphore` to hold `bytes`.
  static std::size_t lacking(const util::async::AsyncWeightedSemaphore& semaphore,
                             const util::async::AsyncWeightedSemaphore::Units& held,
                             std::size_t bytes);
  // Waits in turn for `share` bytes of the connection's share, then `total` of the total.
  boost::asio::awaitable<BodyReservation> take(std::size_t share, std::size_t total);

  std::shared_ptr<BodyBudget> budget_;
  util::async::AsyncWeightedSemaphore share_;
};

}  // namespace tesmari::net
