#pragma once
// A mutex that goes to the threads that wait for it in the order they began to wait. A
// std::mutex goes to whichever thread gets there first, so a thread that unlocks and
// locks again at once (one long job after another) takes it back before a thread that has
// been waiting since the first job began. Meets the standard's Lockable requirements
// (std::lock_guard, std::unique_lock), and costs an uncontended lock a second mutex
// operation.
//
// Safe for concurrent use.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tesmari::util {

class FifoMutex {
 public:
  void lock();
  // Locks when nobody holds the mutex or waits for it; false otherwise.
  bool try_lock();
  void unlock();

  // How many threads wait for the mutex now: for tests that need one to be waiting.
  std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable turn_passed_;
  // Guarded by mutex_: the ticket the next thread to lock takes, the ticket whose turn it
  // is (the holder's, or the next waiter's; equal to next_ticket_ when the mutex is free),
  // and how many threads wait for their turn.
  std::uint64_t next_ticket_ = 0;
  std::uint64_t turn_ = 0;
  std::size_t waiting_ = 0;
};

}  // namespace tesmari::util
