#pragma once
// Writing to a socket without a round through the event loop when none is needed: what
// the socket's send buffer takes goes out at once, and only the rest waits for room.
// Used by the server's connections and the upstream client.

#include <span>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace tesmari::net {

// Writes all of `pieces` to `socket` in order, in one gathered send when the socket takes
// them all; otherwise the rest follows asynchronously. Puts the socket in non-blocking mode.
boost::asio::awaitable<boost::system::error_code> eager_write(
    boost::asio::ip::tcp::socket& socket, std::span<const boost::asio::const_buffer> pieces);

boost::asio::awaitable<boost::system::error_code> eager_write(boost::asio::ip::tcp::socket& socket,
                                                              boost::asio::const_buffer piece);

}  // namespace tesmari::net
