#pragma once
// The fake back-end's HTTP/1.1 server: keep-alive connections, one coroutine each.

#include <span>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "canned.hpp"
#include "settings.hpp"

namespace fake_backend {

// Accepts connections on `acceptor` until it is closed and serves each on the next of
// `workers` in turn. Chat requests get `canned` answers when it is given, else answers
// that echo the request. Everything passed in must outlive the server.
boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor acceptor,
                                   const Settings& settings, const CannedAnswers* canned,
                                   std::span<boost::asio::io_context* const> workers);

}  // namespace fake_backend
