#pragma once
// A FIFO counting semaphore for coroutines: `acquire` waits for a permit in arrival order
// and hands it out as an owned `Permit` that returns itself when destroyed (also after it
// was moved into another task).
//
// Safe for concurrent use from any thread. A release never resumes the next waiter inside
// the releasing call: the waiter resumes on its own executor. The semaphore may be
// destroyed while permits are alive (they share its state) and while tasks wait (they get
// operation_aborted).

#include <cstddef>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace tesmari::util::async {

class AsyncSemaphore {
  struct State;

 public:
  class Permit {
   public:
    // An empty permit (holds nothing); Asio builds one for a wait that ends by an exception.
    Permit() = default;
    Permit(Permit&& other) noexcept = default;
    Permit& operator=(Permit&& other) noexcept;
    ~Permit();

   private:
    friend class AsyncSemaphore;
    explicit Permit(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void release() noexcept;

    std::shared_ptr<State> state_;  // null once moved from
  };

  explicit AsyncSemaphore(std::size_t permits);
  ~AsyncSemaphore();
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  // Waits for a permit behind every earlier waiter. Cancellable through the awaiting
  // operation's cancellation slot (e.g. `acquire() || watcher` with the awaitable
  // operators): a cancelled wait throws boost::system::system_error (operation_aborted),
  // or still returns the permit when it was handed over at the moment of cancellation, so
  // no permit is ever lost. Also throws operation_aborted when the semaphore is destroyed
  // during the wait.
  boost::asio::awaitable<Permit> acquire();
  // A permit at once when one is free and nobody waits; nothing otherwise (and nothing
  // changes).
  std::optional<Permit> try_acquire();

  // Permits not held by anyone at this moment.
  std::size_t available() const;

 private:
  static boost::asio::awaitable<Permit> acquire_from(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace tesmari::util::async
