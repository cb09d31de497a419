#pragma once
// The time limit of one request body while the server waits for its bytes. Internal to
// the server.
//
// The rule: the body has `timeout` (ConnectionLimits::body_timeout) from the server's
// first wait for it, one second more for every kBytesPerSecond bytes received, and never
// more than `timeout` between two arrivals. A body that arrives at any sane rate is never
// cut; one that sends nothing for `timeout` is; and a trickle (a byte every few seconds,
// progress to a plain idle timer) ends about `timeout` after it began, as its bytes earn
// it almost nothing. Time in which the server gave the body no room to come does not count.
//
// A plain value; its owner keeps it on one thread.

#include <chrono>
#include <cstdint>
#include <string_view>

namespace tesmari::net {

class BodyDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // The received bytes that earn a body one more second: the slowest rate a body may
  // keep up once its first `timeout` is spent.
  static constexpr std::uint64_t kBytesPerSecond = 500;
  // Why a request ended when its deadline passed.
  static constexpr std::string_view kTooSlow = "the request body came too slowly";

  BodyDeadline(Clock::duration timeout, Clock::time_point started);

  // `bytes` more of the body arrived at `now`.
  void note_received(std::uint64_t bytes, Clock::time_point now);
  // The server kept the client from sending for `paused` (it gave the body no room): the
  // deadline moves on by as much.
  void pause(Clock::duration paused);

  // The moment by which more of the body must have arrived.
  Clock::time_point deadline() const;

 private:
  Clock::duration timeout_;
  Clock::time_point started_;
  Clock::time_point last_arrival_;
  std::uint64_t received_ = 0;
};

}  // namespace tesmari::net
