/*
 * Sends a sequence of buffers in two stages: one attempt that does not wait, then an asynchronous
 * write of what is left. The byte count from write_at_once links them, since write_rest takes it
 * as the number of leading bytes to skip. The buffers are views, so their memory, and the array a
 * span points to, must stay valid and unchanged until the write completes.
 */
#include "net/eager_write.hpp"

#include <vector>

#include <boost/asio/write.hpp>

#include "net/completion_tokens.hpp"

namespace tesmari::net {

namespace asio = boost::asio;

ImmediateWrite write_at_once(asio::ip::tcp::socket& socket,
                             std::span<const asio::const_buffer> pieces) {
  ImmediateWrite write;
  // A blocking socket would make the first send wait for room instead of failing.
  if (!socket.non_blocking()) socket.non_blocking(true, write.error);
  if (!write.error) write.sent = socket.write_some(pieces, write.error);
  // A full send buffer is no failure. Clearing the error leaves the write unfinished with nothing
  // sent, which tells the caller to go on with write_rest.
  if (write.error == asio::error::would_block || write.error == asio::error::try_again) {
    write.error.clear();
  }
  // Finished covers failure as well as success, so callers must still look at the error. With no
  // bytes to send, 0 equals 0 and the write counts as finished.
  write.finished = write.error || write.sent == asio::buffer_size(pieces);
  return write;
}

namespace {

// `pieces` past their first `sent` bytes.
std::vector<asio::const_buffer> rest_of(std::span<const asio::const_buffer> pieces,
                                        std::size_t sent) {
  std::vector<asio::const_buffer> rest;
  for (const asio::const_buffer& piece : pieces) {
    // For pieces of 10, 20 and 5 bytes with 15 sent, the first is dropped and leaves 5 to skip,
    // the second goes out from its sixth byte, and the third goes whole. A piece used up exactly
    // is dropped too, so no empty buffer is passed on.
    if (sent >= piece.size()) {
      sent -= piece.size();
      continue;
    }
    rest.push_back(piece + sent);
    sent = 0;
  }
  return rest;
}

}  // namespace

asio::awaitable<boost::system::error_code> write_rest(asio::ip::tcp::socket& socket,
                                                      std::span<const asio::const_buffer> pieces,
                                                      std::size_t sent) {
  const std::vector<asio::const_buffer> rest = rest_of(pieces, sent);
  const auto [error, bytes] = co_await asio::async_write(socket, rest, kAwaitTuple);
  co_return error;
}

asio::awaitable<boost::system::error_code> write_rest(asio::ip::tcp::socket& socket,
                                                      std::span<const asio::const_buffer> pieces,
                                                      std::size_t sent, WriteProgress& progress) {
  const std::vector<asio::const_buffer> rest = rest_of(pieces, sent);
  // The completion condition sees the bytes written so far after every step.
  auto tell = [&progress, sent, told = std::size_t{0}](const boost::system::error_code& ec,
                                                       std::size_t written) mutable {
    // The condition also runs before anything is written, when there is nothing to tell. Progress
    // counts from the start of the pieces, not of the rest: after 100 bytes sent earlier and 40
    // written here, it hears 140.
    if (written > told) {
      told = written;
      progress.accepted(sent + written);
    }
    return asio::transfer_all()(ec, written);
  };
  const auto [error, bytes] = co_await asio::async_write(socket, rest, tell, kAwaitTuple);
  co_return error;
}

asio::awaitable<boost::system::error_code> eager_write(asio::ip::tcp::socket& socket,
                                                       std::span<const asio::const_buffer> pieces) {
  const ImmediateWrite write = write_at_once(socket, pieces);
  if (write.finished) co_return write.error;
  co_return co_await write_rest(socket, pieces, write.sent);
}

asio::awaitable<boost::system::error_code> eager_write(asio::ip::tcp::socket& socket,
                                                       asio::const_buffer piece) {
  // A coroutine of its own, so that the one-piece sequence lives as long as the write.
  co_return co_await eager_write(socket, std::span<const asio::const_buffer>(&piece, 1));
}

}  // namespace tesmari::net
