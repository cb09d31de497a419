#pragma once
// The inside of a Listener, for the server only (pulls in Asio's socket types).

#include <boost/asio/ip/tcp.hpp>

#include "net/listener.hpp"

namespace tesmari::net {

struct Listener::Impl {
  explicit Impl(const boost::asio::any_io_executor& executor) : acceptor(executor) {}
  boost::asio::ip::tcp::acceptor acceptor;
};

}  // namespace tesmari::net
