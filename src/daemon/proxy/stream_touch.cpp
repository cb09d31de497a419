/*
 * Limits how often a streamed answer renews its model's last use, and leaves the renewal to an
 * executor.
 */
#include "daemon/proxy/stream_touch.hpp"

#include <boost/asio/post.hpp>

namespace tesmari::daemon::proxy {

void touch_while_streaming(StreamTouchState& state, std::chrono::steady_clock::time_point now,
                           const boost::asio::any_io_executor& executor) {
  if (std::chrono::duration_cast<std::chrono::seconds>(now - state.last_touch) <
      kStreamTouchInterval) {
    return;
  }
  // Set before posting, so that pieces arriving before the task runs post no second one.
  state.last_touch = now;
  boost::asio::post(executor,
                    [shared = state.shared, key = state.model_key] { touch_task(shared, key); });
}

void touch_task(const server::SharedState& shared, const std::string& model_key) {
  server::touch_model(*shared.read(), model_key);
}

}  // namespace tesmari::daemon::proxy
