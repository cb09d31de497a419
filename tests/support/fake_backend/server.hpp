#pragma once
// The fake back-end's HTTP/1.1 server: keep-alive connections, one coroutine each.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "settings.hpp"

namespace fake_backend {

// Accepts connections on `acceptor` until it is closed. `settings` must outlive it.
boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor acceptor,
                                   const Settings& settings);

}  // namespace fake_backend
