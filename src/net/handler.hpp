#pragma once
// The shape of every request handler, of the router and of the layers around it.
//
// A handler is called on the request's own executor (a strand), possibly on several
// requests at once from different threads: it must be safe to call concurrently. The
// request stays valid until the returned answer has ended.

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"

namespace tesmari::net {

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

}  // namespace tesmari::net
