/*
 * Builds a one-time latch from an atomic flag, a channel that is only ever closed, and a list of
 * cancellation hooks. Setting it raises the flag, closes the channel to wake the waiters, then
 * sends each registered hook its cancellation through that hook's executor. The flag goes up
 * before the list is taken, and a Cut checks it under the list's mutex, so a Cut is either found
 * by `set` or sees the event as already set.
 */
#include "net/one_shot_event.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tesmari::net {

namespace asio = boost::asio;

// Closing a channel completes every pending and later receive with channel_closed:
// exactly a latch that wakes all.
struct OneShotEvent::State {
  explicit State(const asio::any_io_executor& executor) : channel(executor) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
  // Read on every request: a flag spares the readers the channel's lock.
  std::atomic<bool> set{false};
  std::mutex cuts_mutex;
  std::vector<std::shared_ptr<Cut::Hook>> cuts;  // guarded by cuts_mutex
};

struct OneShotEvent::Cut::Hook {
  explicit Hook(const asio::any_io_executor& hook_executor) : executor(hook_executor) {}
  asio::any_io_executor executor;
  asio::cancellation_signal signal;
};

OneShotEvent::OneShotEvent(const asio::any_io_executor& executor)
    : state_(std::make_shared<State>(executor)) {}

void OneShotEvent::set() const {
  // The exchange lets one caller through, so the channel is closed and the hooks are emitted once
  // even when several threads call together.
  if (state_->set.exchange(true, std::memory_order_acq_rel)) return;
  state_->channel.close();
  std::vector<std::shared_ptr<Cut::Hook>> cuts;
  {
    // The list is taken out under the lock and emitted after it, since a handler run inline may
    // destroy its Cut, whose destructor takes this mutex.
    const std::scoped_lock lock(state_->cuts_mutex);
    cuts.swap(state_->cuts);
  }
  for (std::shared_ptr<Cut::Hook>& hook : cuts) {
    // Copied first, because the hook is moved into the handler. The handler's share keeps the
    // signal alive if the Cut goes before it runs.
    const asio::any_io_executor executor = hook->executor;
    asio::dispatch(executor, [hook = std::move(hook)] {
      hook->signal.emit(asio::cancellation_type::terminal);
    });
  }
}

bool OneShotEvent::is_set() const {
  return state_->set.load(std::memory_order_acquire);
}

asio::awaitable<void> OneShotEvent::wait() const {
  // Keep the state alive for the whole wait, whatever happens to this handle.
  if (is_set()) co_return;
  const std::shared_ptr<State> state = state_;
  boost::system::error_code ec;
  // A `set` between the check above and this receive is not lost: the closed channel completes it
  // at once.
  co_await state->channel.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  if (ec != asio::experimental::error::channel_closed) {
    throw boost::system::system_error(ec ? ec : asio::error::operation_aborted);
  }
}

OneShotEvent::Cut::Cut(const OneShotEvent& event, const asio::any_io_executor& executor)
    : state_(event.state_), hook_(std::make_shared<Hook>(executor)) {
  const std::scoped_lock lock(state_->cuts_mutex);
  if (!state_->set.load(std::memory_order_acquire)) state_->cuts.push_back(hook_);
}

OneShotEvent::Cut::~Cut() {
  // An emission already dispatched then finds an empty slot and does nothing.
  hook_->signal.slot().clear();
  const std::scoped_lock lock(state_->cuts_mutex);
  std::erase(state_->cuts, hook_);
}

asio::cancellation_slot OneShotEvent::Cut::slot() const {
  return hook_->signal.slot();
}

}  // namespace tesmari::net
