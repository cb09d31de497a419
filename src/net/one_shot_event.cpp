#include "net/one_shot_event.hpp"

#include <atomic>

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
};

OneShotEvent::OneShotEvent(const asio::any_io_executor& executor)
    : state_(std::make_shared<State>(executor)) {}

void OneShotEvent::set() const {
  if (state_->set.exchange(true, std::memory_order_acq_rel)) return;
  state_->channel.close();
}

bool OneShotEvent::is_set() const {
  return state_->set.load(std::memory_order_acquire);
}

asio::awaitable<void> OneShotEvent::wait() const {
  // Keep the state alive for the whole wait, whatever happens to this handle.
  if (is_set()) co_return;
  const std::shared_ptr<State> state = state_;
  boost::system::error_code ec;
  co_await state->channel.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  if (ec != asio::experimental::error::channel_closed) {
    throw boost::system::system_error(ec ? ec : asio::error::operation_aborted);
  }
}

}  // namespace tesmari::net
