#pragma once
// A FIFO counting semaphore for coroutines: `acquire` waits for a permit in arrival order
// and hands it out as an owned `Permit` that returns itself when destroyed (also after it
// was moved into another task). It is a weighted semaphore whose every wait takes one
// unit, with that semaphore's guarantees: safe for concurrent use from any thread; a
// release never resumes the next waiter inside the releasing call (the waiter resumes on
// its own executor); the semaphore may be destroyed while permits are alive (they share
// its state) and while tasks wait (they get operation_aborted).

#include <cstddef>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "util/async/async_weighted_semaphore.hpp"

namespace tesmari::util::async {

class AsyncSemaphore {
 public:
  // One permit; a default-made one holds nothing (Asio builds such a value for a wait that
  // ends by an exception).
  using Permit = AsyncWeightedSemaphore::Units;

  // REQUIRES: permits >= 1.
  explicit AsyncSemaphore(std::size_t permits) : units_(permits) {}

  // Waits for a permit behind every earlier waiter. Cancellable through the awaiting
  // operation's cancellation slot (e.g. `acquire() || watcher` with the awaitable
  // operators): a cancelled wait throws boost::system::system_error (operation_aborted),
  // or still returns the permit when it was handed over at the moment of cancellation, so
  // no permit is ever lost. Also throws operation_aborted when the semaphore is destroyed
  // during the wait.
  boost::asio::awaitable<Permit> acquire() { return units_.acquire(1); }
  // A permit at once when one is free and nobody waits; nothing otherwise (and nothing
  // changes).
  std::optional<Permit> try_acquire() { return units_.try_acquire(1); }

  // Permits not held by anyone at this moment.
  std::size_t available() const { return units_.available(); }

 private:
  AsyncWeightedSemaphore units_;
};

}  // namespace tesmari::util::async
