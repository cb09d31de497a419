#pragma once
// GET "/api/logs": the newest entries of the in-memory log ring, or those after an id.

#include <boost/asio/awaitable.hpp>

#include "daemon/server/shared_state.hpp"
#include "net/request.hpp"
#include "net/response.hpp"

namespace tesmari::daemon::server {

// The query's "since" (default 0) and "limit" (default 200) select the entries as
// LogBuffer::entries does; 200 {"entries": [...]} oldest first, or the query refusal
// (400, plain text). Every message is served with API keys masked, whatever wrote it.
boost::asio::awaitable<net::Response> get_logs(SharedState shared, const net::Request& request);

}  // namespace tesmari::daemon::server
