#pragma once
// One HTTP/1.1 connection of the upstream client to a back-end, with the parser of the
// answer it carries. Shared by the client and the idle pool only (Asio and Beast stay out
// of every other header).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "net/http_message.hpp"
#include "net/upstream_answer_parser.hpp"

namespace tesmari::net {

// Which idle connections may carry a request: those to the same run of a back-end
// (UpstreamIdentity) at the same host and port.
struct UpstreamPoolKey {
  std::uint64_t identity = 0;
  std::string host;
  std::uint16_t port = 0;

  auto operator<=>(const UpstreamPoolKey&) const = default;
};

class UpstreamPool;

struct UpstreamConnection {
  // The most a body read hands over at once, and the most one socket read takes.
  static constexpr std::size_t kChunkSize = 64 * 1024;

  // Room for a whole chunk, so that a large answer passes in chunks of up to kChunkSize.
  explicit UpstreamConnection(const boost::asio::any_io_executor& executor) : socket(executor) {
    buffer.reserve(kChunkSize);
  }
  UpstreamConnection(const UpstreamConnection&) = delete;
  UpstreamConnection& operator=(const UpstreamConnection&) = delete;

  // Closes the socket once `limit` has passed, unless stop_limit comes first; the
  // operation that fails then reports a timeout (as_timeout).
  void start_limit(std::chrono::milliseconds limit);
  void stop_limit();
  bool limit_passed() const;
  // `error` as a read, write or connect of this connection reports it: a timeout once the
  // limit has passed.
  boost::beast::error_code as_timeout(const boost::beast::error_code& error) const;

  // Puts the buffered bytes into the parser once, body bytes (of every piece buffered, up
  // to kChunkSize in `body`) to the end of `body`, and drops what it used. need_buffer (the
  // chunk is full) is no failure, nor is any error once body bytes were taken: the next
  // call reports it; need_more asks for a read. REQUIRES: a parser.
  boost::beast::error_code put_buffered(std::string* body);
  // The room for the next socket read.
  boost::beast::flat_buffer::mutable_buffers_type read_room();
  // Keeps `bytes` read with `error`; true when that ends the parse step: a failure, or the
  // end of the stream (which ends a close-delimited body, and fails any other answer).
  bool end_of_read(boost::beast::error_code& error, std::size_t bytes);

  void close() {
    boost::system::error_code ignored;
    socket.close(ignored);
  }

  // What the back-end sent on an idle connection: nothing, bytes that no request asked for,
  // or the end of the stream (or an error). Seen with one non-blocking peek, which takes
  // nothing off the socket.
  enum class Unasked { Nothing, Bytes, Closed };
  Unasked unasked();

  // Non-blocking once connected: its synchronous sends and reads never wait.
  boost::asio::ip::tcp::socket socket;
  boost::beast::flat_buffer buffer;
  std::optional<UpstreamAnswerParser> parser;
  // The request head of the current exchange (its room is kept for the next one).
  std::string request_head;
  // Where the connection goes idle after an answer read to its end; none: it closes.
  std::optional<UpstreamPoolKey> pool_key;
  // The pool of the connection's io_context; set together with pool_key.
  UpstreamPool* pool = nullptr;
  // Set when a read failed: the connection is closed and later reads fail with it.
  std::optional<HttpError> failure;

 private:
  struct Deadline;
  // Made on the first time limit; shared with the timer's wait, which outlives the
  // connection when the connection goes first.
  std::shared_ptr<Deadline> deadline_;
};

}  // namespace tesmari::net
