#pragma once
// The HTTP server: HTTP/1.1 and HTTP/2 (prior knowledge) on one listening port.
//
//   auto listener = net::Listener::bind(executor, "0.0.0.0", port);
//   if (!listener) ... "bind 0.0.0.0:P: " + listener.error()
//   co_await net::serve(std::move(*listener), net::permissive_cors(router), shutdown());

#include <boost/asio/awaitable.hpp>

#include "net/connection_limits.hpp"
#include "net/handler.hpp"
#include "net/listener.hpp"

namespace tesmari::net {

// Serves every connection of `listener` with `service`, each HTTP/2 stream in a coroutine
// of its own. When the listener's executor belongs to a util::async::WorkerGroup, each
// connection is placed on one worker (in turn) and stays there from accept to close, its
// streams and whatever its handlers start included; otherwise each connection gets a strand
// of its own on the listener's context. Starts `shutdown_signal` as a task of its own at
// once; when it completes (or throws), stops accepting and closes the listener, lets
// HTTP/1.1 connections finish the answer in progress with "Connection: close" (idle ones
// close at once), sends GOAWAY on HTTP/2 connections and lets their open streams finish,
// then waits, without a time limit, until every connection has ended, and returns. A
// connection that keeps the server waiting between answers longer than `limits` allow is
// closed; the request bodies that all connections hold at once stay within the budget
// that `limits` set (BodyBudget). An accepted connection is served only within the bounds
// of `limits.connections` (ConnectionAccount); one past them is closed at once, unread, and
// the accept loop goes on. An accept that fails for want of a descriptor (or of memory) is
// tried again after a short pause. The warnings of both are logged once in ten seconds at
// most, with a count of those held back.
boost::asio::awaitable<void> serve(Listener listener, Handler service,
                                   boost::asio::awaitable<void> shutdown_signal,
                                   ConnectionLimits limits = {});

}  // namespace tesmari::net
