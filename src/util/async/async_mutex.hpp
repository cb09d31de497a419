#pragma once
// A FIFO mutex for coroutines, held across awaits (a whole model load runs under one).
//
// Safe for concurrent use from any thread. Same rules as AsyncSemaphore, which it is with
// one permit: unlocking resumes the next waiter on its own executor, never inline; a lock
// wait is cancellable; the mutex may be destroyed while guards are alive or tasks wait.

#include <boost/asio/awaitable.hpp>

#include "util/async/async_semaphore.hpp"

namespace tesmari::util::async {

class AsyncMutex {
 public:
  // Unlocks the mutex when destroyed.
  using Guard = AsyncSemaphore::Permit;

  // Waits for the lock behind every earlier waiter; throws like AsyncSemaphore::acquire.
  boost::asio::awaitable<Guard> lock() { return semaphore_.acquire(); }

 private:
  AsyncSemaphore semaphore_{1};
};

}  // namespace tesmari::util::async
