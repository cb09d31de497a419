#include "net/eager_write.hpp"

#include <vector>

#include <boost/asio/write.hpp>

#include "net/completion_tokens.hpp"

namespace tesmari::net {

namespace asio = boost::asio;

asio::awaitable<boost::system::error_code> eager_write(asio::ip::tcp::socket& socket,
                                                       std::span<const asio::const_buffer> pieces) {
  boost::system::error_code ec;
  // A blocking socket would make the first send wait for room instead of failing.
  if (!socket.non_blocking()) socket.non_blocking(true, ec);
  std::size_t sent = ec ? 0 : socket.write_some(pieces, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) ec.clear();
  if (ec || sent == asio::buffer_size(pieces)) co_return ec;
  std::vector<asio::const_buffer> rest;
  for (const asio::const_buffer& piece : pieces) {
    if (sent >= piece.size()) {
      sent -= piece.size();
      continue;
    }
    rest.push_back(piece + sent);
    sent = 0;
  }
  const auto [write_ec, bytes] = co_await asio::async_write(socket, rest, kAwaitTuple);
  co_return write_ec;
}

asio::awaitable<boost::system::error_code> eager_write(asio::ip::tcp::socket& socket,
                                                       asio::const_buffer piece) {
  // A coroutine of its own, so that the one-piece sequence lives as long as the write.
  co_return co_await eager_write(socket, std::span<const asio::const_buffer>(&piece, 1));
}

}  // namespace tesmari::net
