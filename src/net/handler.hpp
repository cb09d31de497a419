#pragma once
// The shape of every request handler, of the router and of the layers around it.
//
// A handler is called on its connection's executor (one worker thread, or a strand),
// possibly on several requests at once from different threads: it must be safe to call
// concurrently. What it starts from the current executor stays on that thread. The
// request stays valid until the returned answer has ended.

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"

namespace tesmari::net {

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

}  // namespace tesmari::net
