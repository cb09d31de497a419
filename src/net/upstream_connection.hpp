#pragma once
// One HTTP/1.1 connection of the upstream client to a back-end, with the parser of the
// answer it carries. Shared by the client and the idle pool only (Beast stays out of
// every other header).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "net/http_message.hpp"

namespace tesmari::net {

// Which idle connections may carry a request: those to the same run of a back-end
// (UpstreamIdentity) at the same host and port.
struct UpstreamPoolKey {
  std::uint64_t identity = 0;
  std::string host;
  std::uint16_t port = 0;

  auto operator<=>(const UpstreamPoolKey&) const = default;
};

struct UpstreamConnection {
  // The most a body read hands over at once.
  static constexpr std::size_t kChunkSize = 64 * 1024;

  // Beast reads no more than the buffer's free room at a time: room for a whole chunk,
  // so that a large answer passes in chunks of up to kChunkSize, not of 512 bytes.
  explicit UpstreamConnection(const boost::asio::any_io_executor& executor) : stream(executor) {
    buffer.reserve(kChunkSize);
  }

  // Points the parser's body at the room for one chunk (allocated on first use, never
  // zero-filled) and returns that room; once the parser has run, its first
  // kChunkSize - parser->get().body().size bytes hold body. REQUIRES: a parser.
  char* body_into_chunk() {
    if (!chunk_buffer) chunk_buffer = std::make_unique_for_overwrite<char[]>(kChunkSize);
    auto& body = parser->get().body();
    body.data = chunk_buffer.get();
    body.size = kChunkSize;
    body.more = true;
    return chunk_buffer.get();
  }

  boost::beast::tcp_stream stream;
  boost::beast::flat_buffer buffer;
  std::optional<boost::beast::http::response_parser<boost::beast::http::buffer_body>> parser;
  std::unique_ptr<char[]> chunk_buffer;
  // Where the connection goes idle after an answer read to its end; none: it closes.
  std::optional<UpstreamPoolKey> pool_key;
  // Set when a read failed: the connection is closed and later reads fail with it.
  std::optional<HttpError> failure;
};

}  // namespace tesmari::net
