#pragma once
// Stopping a back-end: ask its tree to end, ask again after 5 s, kill it by force after
// 10 s, and report the progress through an optional StopStatus.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "engine/process/backend_process.hpp"
#include "engine/process/stop_status.hpp"

namespace tesmari::engine::process {

// Never fails. The caller keeps `process` (alive until the call completes); dropping it
// afterwards kills whatever is left of the tree. An LM Studio back-end first has its
// model unloaded (unload_lms_model), whatever follows. A back-end without a PID above 1
// is then left alone and the status unchanged. The 100 ms polls are asynchronous sleeps.
boost::asio::awaitable<void> stop_backend(BackendProcess& process,
                                          std::optional<StopStatus> status);

}  // namespace tesmari::engine::process
