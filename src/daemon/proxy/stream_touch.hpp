#pragma once
// Keeping a model's last use fresh while its answer streams, so that the keep-alive
// reaper never stops a model in the middle of a long answer.

#include <chrono>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "daemon/server/shared_state.hpp"

namespace tesmari::daemon::proxy {

// How often at most one streamed answer renews its model's last use.
inline constexpr std::chrono::seconds kStreamTouchInterval{30};

// What one streamed answer carries for the renewal. Belongs to the answer's body; not
// safe for concurrent use.
struct StreamTouchState {
  std::string model_key;
  std::chrono::steady_clock::time_point last_touch;  // when the answer began, or renewed
  server::SharedState shared;
};

// Called for every piece of the answer (a chunk or its failure) at `now`: when at least
// kStreamTouchInterval whole seconds passed since the last touch, sets the last touch to
// `now` and starts touch_task on `executor` without waiting for it. Never blocks.
void touch_while_streaming(StreamTouchState& state, std::chrono::steady_clock::time_point now,
                           const boost::asio::any_io_executor& executor);

// Renews the last use of `model_key` under the state's write lock (nothing when the
// model is gone).
void touch_task(const server::SharedState& shared, const std::string& model_key);

}  // namespace tesmari::daemon::proxy
