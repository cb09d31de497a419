#pragma once
// The HTTP/1.1 engine (Beast): keep-alive, chunked or sized streamed answers,
// "Expect: 100-continue", client-disconnect watching. Internal to the server.

#include <chrono>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "net/exchange.hpp"
#include "net/request.hpp"

namespace tesmari::net {

// Serves requests on `socket` until the client closes, an answer requires closing, or
// the server shuts down (an idle connection closes at once; an answer in progress is
// finished with "Connection: close"). `buffer` holds bytes already read from the socket;
// the first request head must be complete by `head_deadline`, and `context.limits` bound
// the waits between answers and for a request body: a body that the service waits for
// and that comes too slowly (BodyDeadline) ends its request with 408 and the connection.
// Runs on the socket's executor, which one thread at a time runs (a worker or a strand);
// `context` outlives it.
boost::asio::awaitable<void> serve_http1(boost::asio::ip::tcp::socket socket,
                                         boost::beast::flat_buffer buffer, Peer peer,
                                         const ServeContext& context,
                                         std::chrono::steady_clock::time_point head_deadline);

}  // namespace tesmari::net
