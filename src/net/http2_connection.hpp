#pragma once
// The HTTP/2 engine (libnghttp2, prior knowledge): one coroutine per stream, flow
// control both ways, deferred DATA for streamed answers, GOAWAY on shutdown. Internal to
// the server.

#include <chrono>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "net/exchange.hpp"
#include "net/request.hpp"

namespace tesmari::net {

// Serves the HTTP/2 connection on `socket` until the client leaves or, after the server
// shut down and GOAWAY went out, every open stream has ended; returns only after every
// stream's handler has ended. `buffer` holds bytes already read (the connection
// preface); the client's SETTINGS must have arrived by `head_deadline`, a connection
// without an open stream for `context.limits.idle_timeout` is closed with GOAWAY, and a
// stream whose request body comes too slowly while its handler waits for it
// (BodyDeadline) is reset, while the connection and its other streams go on. Runs,
// with every stream's handler, on the socket's executor, which one thread at a time runs
// (a worker or a strand); `context` outlives it.
boost::asio::awaitable<void> serve_http2(boost::asio::ip::tcp::socket socket,
                                         boost::beast::flat_buffer buffer, Peer peer,
                                         const ServeContext& context,
                                         std::chrono::steady_clock::time_point head_deadline);

}  // namespace tesmari::net
