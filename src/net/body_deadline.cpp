/*
 * Computes a body's deadline as the earlier of a total allowance that grows with the bytes
 * received and an idle limit from the last arrival.
 */
#include "net/body_deadline.hpp"

#include <algorithm>

namespace tesmari::net {

BodyDeadline::BodyDeadline(Clock::duration timeout, Clock::time_point started)
    : timeout_(timeout), started_(started), last_arrival_(started) {}

void BodyDeadline::note_received(std::uint64_t bytes, Clock::time_point now) {
  received_ += bytes;
  last_arrival_ = now;
}

void BodyDeadline::pause(Clock::duration paused) {
  started_ += paused;
  last_arrival_ += paused;
}

BodyDeadline::Clock::time_point BodyDeadline::deadline() const {
  // Multiplying first keeps fractions of a second: 250 bytes earn 500 ms.
  const auto earned = std::chrono::milliseconds(received_ * 1000 / kBytesPerSecond);
  return std::min(started_ + timeout_ + earned, last_arrival_ + timeout_);
}

}  // namespace tesmari::net
