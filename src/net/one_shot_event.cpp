#include "net/one_shot_event.hpp"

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
};

OneShotEvent::OneShotEvent(const asio::any_io_executor& executor)
    : state_(std::make_shared<State>(executor)) {}

void OneShotEvent::set() const {
  state_->channel.close();
}

bool OneShotEvent::is_set() const {
  return !state_->channel.is_open();
}

asio::awaitable<void> OneShotEvent::wait() const {
  // Keep the state alive for the whole wait, whatever happens to this handle.
  const std::shared_ptr<State> state = state_;
  boost::system::error_code ec;
  co_await state->channel.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  if (ec != asio::experimental::error::channel_closed) {
    throw boost::system::system_error(ec ? ec : asio::error::operation_aborted);
  }
}

}  // namespace tesmari::net
