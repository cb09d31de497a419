#include "util/async/notify.hpp"

#include <mutex>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "util/async/waiter.hpp"

namespace tesmari::util::async {

namespace asio = boost::asio;

struct Notify::State {
  std::mutex mutex;
  // Guarded by mutex.
  detail::WaitQueue waiters;
  bool closed = false;
};

Notify::Notify() : state_(std::make_shared<State>()) {}

Notify::~Notify() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->waiters.wake_all(asio::error::operation_aborted);
}

asio::awaitable<void> Notify::wait() {
  return wait_on(state_, nullptr);
}

asio::awaitable<void> Notify::wait_unless(std::function<bool()> already_done) {
  return wait_on(state_, std::move(already_done));
}

void Notify::notify_waiters() {
  std::lock_guard lock(state_->mutex);
  state_->waiters.wake_all({});
}

asio::awaitable<void> Notify::wait_on(std::shared_ptr<State> state,
                                      std::function<bool()> already_done) {
  std::unique_lock lock(state->mutex);
  if (state->closed) throw boost::system::system_error(asio::error::operation_aborted);
  if (already_done && already_done()) co_return;
  const auto woken = co_await detail::wait_in(std::move(lock), state->waiters);
  if (woken != boost::system::error_code{}) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

}  // namespace tesmari::util::async
