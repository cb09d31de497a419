#pragma once
// A request as the asker of blocking work on the daemon's pools (blocking_work.hpp): its
// jobs wait in the first line when the machine's own clients ask, in the second when remote
// peers do, so that their jobs go ahead of remote peers' however many those queue; and in
// the lane of its connection, so that connections take turns at the pools' threads and one
// that queues many requests holds up another's job by at most one of its own. A job whose
// client has gone by its turn is dropped (client_left.hpp answers the request).

#include "net/request.hpp"
#include "util/async/blocking_pool.hpp"

namespace tesmari::daemon::server {

// The pools' lane of the connection that `request` came on, in its client's line.
util::async::BlockingPool::Lane lane_of(const net::Request& request);

// The asker of `request`'s jobs: its connection's lane, and whether its client has gone
// (the connection closed, the stream reset). Its check is safe on any thread, and for as
// long as it lives.
util::async::BlockingPool::Asker asker_of(const net::Request& request);

}  // namespace tesmari::daemon::server
