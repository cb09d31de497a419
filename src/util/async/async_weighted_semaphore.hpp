#pragma once
// A FIFO semaphore of many units for coroutines (bytes of a memory budget, say): `acquire(n)`
// waits, behind every earlier waiter, until n units are free, and hands them out as owned
// `Units` that return themselves when destroyed (also after they were moved into another
// task). Strict arrival order: a large request at the head of the queue is not overtaken by
// smaller ones that would fit, so it is never starved. A request for more units than the
// semaphore has asks for all of them: it is served once nobody else holds any, never
// refused for its size.
//
// Safe for concurrent use from any thread. A release never resumes a waiter inside the
// releasing call: the waiter resumes on its own executor. The semaphore may be destroyed
// while units are held (they share its state) and while tasks wait (they get
// operation_aborted).

#include <cstddef>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace tesmari::util::async {

class AsyncWeightedSemaphore {
  struct State;

 public:
  class Units {
   public:
    // No units; Asio builds such a value for a wait that ends by an exception.
    Units() = default;
    Units(Units&& other) noexcept;
    Units& operator=(Units&& other) noexcept;
    ~Units();

    std::size_t count() const { return count_; }
    // Takes over the units of `more`, which come from the same semaphore (or are none).
    void merge(Units more);

   private:
    friend class AsyncWeightedSemaphore;
    Units(std::shared_ptr<State> state, std::size_t count)
        : state_(std::move(state)), count_(count) {}
    void release() noexcept;

    std::shared_ptr<State> state_;  // null when no units are held
    std::size_t count_ = 0;
  };

  explicit AsyncWeightedSemaphore(std::size_t capacity);
  ~AsyncWeightedSemaphore();
  AsyncWeightedSemaphore(const AsyncWeightedSemaphore&) = delete;
  AsyncWeightedSemaphore& operator=(const AsyncWeightedSemaphore&) = delete;

  // Waits for `count` units (at most the capacity) behind every earlier waiter; no units
  // at once for 0. Cancellable through the awaiting operation's cancellation slot: a
  // cancelled wait throws boost::system::system_error (operation_aborted), or still
  // returns the units when they were handed over at the moment of cancellation, so no
  // unit is ever lost. Also throws operation_aborted when the semaphore is destroyed
  // during the wait.
  boost::asio::awaitable<Units> acquire(std::size_t count);
  // `count` units (at most the capacity) at once when they are free and nobody waits;
  // nothing otherwise (and nothing changes).
  std::optional<Units> try_acquire(std::size_t count);

  std::size_t capacity() const { return capacity_; }
  // Units not held by anyone at this moment.
  std::size_t available() const;

 private:
  static boost::asio::awaitable<Units> acquire_from(std::shared_ptr<State> state,
                                                    std::size_t count);

  const std::size_t capacity_;
  std::shared_ptr<State> state_;
};

}  // namespace tesmari::util::async
