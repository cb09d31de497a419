#include "util/async/async_semaphore.hpp"

#include <mutex>
#include <optional>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "util/async/waiter.hpp"

namespace tesmari::util::async {

namespace asio = boost::asio;

struct AsyncSemaphore::State {
  std::mutex mutex;
  // Guarded by mutex.
  std::size_t available;
  detail::WaitQueue waiters;
  bool closed = false;

  explicit State(std::size_t permits) : available(permits) {}

  // Hands one permit to the oldest waiter, or back to the pool. REQUIRES: mutex held.
  void release_locked() {
    if (detail::Waiter* next = waiters.pop_front()) {
      next->wake({});
    } else {
      ++available;
    }
  }
};

AsyncSemaphore::Permit& AsyncSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

AsyncSemaphore::Permit::~Permit() {
  release();
}

void AsyncSemaphore::Permit::release() noexcept {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->release_locked();
  }
  state_.reset();
}

AsyncSemaphore::AsyncSemaphore(std::size_t permits) : state_(std::make_shared<State>(permits)) {}

AsyncSemaphore::~AsyncSemaphore() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->waiters.wake_all(asio::error::operation_aborted);
}

asio::awaitable<AsyncSemaphore::Permit> AsyncSemaphore::acquire() {
  return acquire_from(state_);
}

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::try_acquire() {
  std::lock_guard lock(state_->mutex);
  if (state_->closed || !state_->waiters.empty() || state_->available == 0) return std::nullopt;
  --state_->available;
  return Permit(state_);
}

std::size_t AsyncSemaphore::available() const {
  std::lock_guard lock(state_->mutex);
  return state_->available;
}

asio::awaitable<AsyncSemaphore::Permit> AsyncSemaphore::acquire_from(std::shared_ptr<State> state) {
  const auto executor = co_await asio::this_coro::executor;
  std::optional<detail::Waiter> waiter;  // only a task that has to wait needs one
  {
    std::lock_guard lock(state->mutex);
    if (state->closed) throw boost::system::system_error(asio::error::operation_aborted);
    if (state->waiters.empty() && state->available > 0) {
      --state->available;
      co_return Permit(state);
    }
    state->waiters.push_back(waiter.emplace(executor));
  }

  // The waiter's place in the queue. When the frame ends without claiming a permit that was
  // handed to it (cancelled, or destroyed with its execution context), that permit goes on
  // to the next waiter.
  class Place {
   public:
    Place(State& state, detail::Waiter& waiter) : state_(state), waiter_(waiter) {}
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() {
      if (settled_) return;
      std::lock_guard lock(state_.mutex);
      if (settle_locked()) state_.release_locked();
    }
    // True when a permit was handed over; the caller owns it from now on.
    bool claim() {
      std::lock_guard lock(state_.mutex);
      return settle_locked();
    }

   private:
    bool settle_locked() {
      settled_ = true;
      state_.waiters.remove(waiter_);
      return waiter_.wake_code() == boost::system::error_code{};
    }
    State& state_;
    detail::Waiter& waiter_;
    bool settled_ = false;
  };
  Place place(*state, *waiter);

  co_await waiter->wait();
  if (place.claim()) co_return Permit(state);
  throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace tesmari::util::async
