#pragma once
// The crash watcher: clears out the loaded models whose back-end has ended on its own.

#include <boost/asio/awaitable.hpp>

#include "daemon/server/shared_state.hpp"

namespace tesmari::cli::serve {

// One pass: finds the exited models under the read lock, then for each logs ERROR
// "Backend process exited unexpectedly (model: {name}). Clearing state. Restart
// llama-server to resume." and, under the write lock, takes the entry under its key
// out of `loaded` and destroys it (a forced tree kill), but only when that entry has
// exited too: a model loaded again under the key meanwhile stays. No stop sequence, no
// `unloading` entry; `loading` and the occupancy registry are not touched.
void clear_exited_models(const daemon::server::SharedState& shared);

// A pass every 5 s, the first at once; never completes. An exception of one pass is
// logged and the next pass runs.
boost::asio::awaitable<void> crash_watcher(daemon::server::SharedState shared);

}  // namespace tesmari::cli::serve
