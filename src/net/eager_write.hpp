#pragma once
// Writing to a socket without a round through the event loop when none is needed: what
// the socket's send buffer takes goes out at once, and only the rest waits for room.
// Used by the server's connections and the upstream client.

#include <cstddef>
#include <span>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace tesmari::net {

// What a write did without waiting: all of it, or a failure, when `finished`; otherwise
// the bytes the socket took before its send buffer was full.
struct ImmediateWrite {
  boost::system::error_code error;
  std::size_t sent = 0;
  bool finished = false;
};

// Sends what `socket` takes of `pieces` at once, in one gathered send. Puts the socket in
// non-blocking mode. A caller in a hurry writes with it and awaits write_rest only when
// the write has not finished, which spares it a coroutine of its own per write.
ImmediateWrite write_at_once(boost::asio::ip::tcp::socket& socket,
                             std::span<const boost::asio::const_buffer> pieces);

// Sends `pieces` past their first `sent` bytes, waiting for room as needed.
boost::asio::awaitable<boost::system::error_code> write_rest(
    boost::asio::ip::tcp::socket& socket, std::span<const boost::asio::const_buffer> pieces,
    std::size_t sent);

// Told each time the socket accepts more bytes during write_rest.
class WriteProgress {
 public:
  // The socket now holds the first `written` bytes of the pieces.
  virtual void accepted(std::size_t written) = 0;

 protected:
  ~WriteProgress() = default;
};

// write_rest that tells `progress` of every step.
boost::asio::awaitable<boost::system::error_code> write_rest(
    boost::asio::ip::tcp::socket& socket, std::span<const boost::asio::const_buffer> pieces,
    std::size_t sent, WriteProgress& progress);

// Writes all of `pieces` to `socket` in order: write_at_once, then write_rest when needed.
boost::asio::awaitable<boost::system::error_code> eager_write(
    boost::asio::ip::tcp::socket& socket, std::span<const boost::asio::const_buffer> pieces);

boost::asio::awaitable<boost::system::error_code> eager_write(boost::asio::ip::tcp::socket& socket,
                                                              boost::asio::const_buffer piece);

}  // namespace tesmari::net
