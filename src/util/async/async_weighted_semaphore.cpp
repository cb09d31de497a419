#include "util/async/async_weighted_semaphore.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "util/async/waiter.hpp"

namespace tesmari::util::async {

namespace asio = boost::asio;

struct AsyncWeightedSemaphore::State {
  struct Waiting {
    detail::Waiter* waiter;
    std::size_t count;
  };

  std::mutex mutex;
  // Guarded by mutex.
  std::size_t available;
  std::deque<Waiting> waiters;
  bool closed = false;

  explicit State(std::size_t capacity) : available(capacity) {}

  // Hands units to the waiters at the head of the queue, in their order, as long as the
  // next one's count fits. REQUIRES: mutex held.
  void serve_locked() {
    while (!waiters.empty() && waiters.front().count <= available) {
      available -= waiters.front().count;
      waiters.front().waiter->wake({});
      waiters.pop_front();
    }
  }

  // Takes `waiter` out of the queue if it is still there; those behind it may fit now.
  // REQUIRES: mutex held.
  void leave_locked(const detail::Waiter& waiter) {
    const auto found = std::find_if(waiters.begin(), waiters.end(),
                                    [&](const Waiting& w) { return w.waiter == &waiter; });
    if (found == waiters.end()) return;
    waiters.erase(found);
    serve_locked();
  }
};

AsyncWeightedSemaphore::Units::Units(Units&& other) noexcept
    : state_(std::move(other.state_)), count_(std::exchange(other.count_, 0)) {}

AsyncWeightedSemaphore::Units& AsyncWeightedSemaphore::Units::operator=(Units&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

AsyncWeightedSemaphore::Units::~Units() {
  release();
}

void AsyncWeightedSemaphore::Units::merge(Units more) {
  if (!more.state_) return;
  if (!state_) state_ = more.state_;
  count_ += std::exchange(more.count_, 0);
  more.state_.reset();
}

void AsyncWeightedSemaphore::Units::release() noexcept {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->available += count_;
    state_->serve_locked();
  }
  state_.reset();
  count_ = 0;
}

AsyncWeightedSemaphore::AsyncWeightedSemaphore(std::size_t capacity)
    : capacity_(capacity), state_(std::make_shared<State>(capacity)) {}

AsyncWeightedSemaphore::~AsyncWeightedSemaphore() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  for (const State::Waiting& waiting : state_->waiters) {
    waiting.waiter->wake(asio::error::operation_aborted);
  }
  state_->waiters.clear();
}

asio::awaitable<AsyncWeightedSemaphore::Units> AsyncWeightedSemaphore::acquire(std::size_t count) {
  return acquire_from(state_, std::min(count, capacity_));
}

std::optional<AsyncWeightedSemaphore::Units> AsyncWeightedSemaphore::try_acquire(
    std::size_t count) {
  count = std::min(count, capacity_);
  if (count == 0) return Units();
  std::lock_guard lock(state_->mutex);
  if (state_->closed || !state_->waiters.empty() || state_->available < count) return std::nullopt;
  state_->available -= count;
  return Units(state_, count);
}

std::size_t AsyncWeightedSemaphore::available() const {
  std::lock_guard lock(state_->mutex);
  return state_->available;
}

asio::awaitable<AsyncWeightedSemaphore::Units> AsyncWeightedSemaphore::acquire_from(
    std::shared_ptr<State> state, std::size_t count) {
  if (count == 0) co_return Units();
  const auto executor = co_await asio::this_coro::executor;
  std::optional<detail::Waiter> waiter;  // only a task that has to wait needs one
  {
    std::lock_guard lock(state->mutex);
    if (state->closed) throw boost::system::system_error(asio::error::operation_aborted);
    if (state->waiters.empty() && state->available >= count) {
      state->available -= count;
      co_return Units(state, count);
    }
    state->waiters.push_back({&waiter.emplace(executor), count});
  }

  // The waiter's place in the queue. When the frame ends without claiming units that were
  // handed to it (cancelled, or destroyed with its execution context), they go back, and
  // a waiter that leaves without units may let those behind it through.
  class Place {
   public:
    Place(State& state, detail::Waiter& waiter, std::size_t count)
        : state_(state), waiter_(waiter), count_(count) {}
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() {
      if (settled_) return;
      std::lock_guard lock(state_.mutex);
      if (settle_locked()) {
        state_.available += count_;
        state_.serve_locked();
      }
    }
    // True when the units were handed over; the caller owns them from now on.
    bool claim() {
      std::lock_guard lock(state_.mutex);
      return settle_locked();
    }

   private:
    bool settle_locked() {
      settled_ = true;
      state_.leave_locked(waiter_);
      return waiter_.wake_code() == boost::system::error_code{};
    }
    State& state_;
    detail::Waiter& waiter_;
    std::size_t count_;
    bool settled_ = false;
  };
  Place place(*state, *waiter, count);

  co_await waiter->wait();
  if (place.claim()) co_return Units(state, count);
  throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace tesmari::util::async
