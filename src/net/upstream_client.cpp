#include "net/upstream_client.hpp"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/system/system_error.hpp>

namespace tesmari::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr std::size_t kChunkBufferSize = 64 * 1024;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

HttpErrorKind kind_of(const boost::system::error_code& code, HttpErrorKind otherwise) {
  if (code == beast::error::timeout) return HttpErrorKind::Timeout;
  if (code == asio::error::operation_aborted) return HttpErrorKind::Aborted;
  return otherwise;
}

HttpError failure(const boost::system::error_code& code, std::string_view step, bool head_received,
                  HttpErrorKind otherwise = HttpErrorKind::Transport) {
  return HttpError{kind_of(code, otherwise), fmt::format("{}: {}", step, code.message()),
                   head_received};
}

std::string host_header(const UpstreamRequest& request) {
  if (request.host.find(':') != std::string::npos) {
    return fmt::format("[{}]:{}", request.host, request.port);
  }
  return fmt::format("{}:{}", request.host, request.port);
}

bool is_framing_header(std::string_view name) {
  return beast::iequals(name, "host") || beast::iequals(name, "content-length") ||
         beast::iequals(name, "transfer-encoding");
}

bool breaks_the_head(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool expects_body(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

std::expected<http::request<http::string_body>, HttpError> build_request(
    const UpstreamRequest& request) {
  http::request<http::string_body> message;
  message.method_string(request.method);
  message.target(request.target);
  message.version(11);
  message.set(http::field::host, host_header(request));
  for (const auto& header : request.headers) {
    if (breaks_the_head(header.name) || breaks_the_head(header.value)) {
      return std::unexpected(HttpError{HttpErrorKind::Transport,
                                       fmt::format("header {:?} holds a line break", header.name)});
    }
    if (!is_framing_header(header.name)) message.insert(header.name, header.value);
  }
  if (!request.body.empty() || expects_body(request.method)) {
    message.body() = request.body;
    message.content_length(request.body.size());
  }
  return message;
}

HttpResponseHead head_of(const http::response_parser<http::buffer_body>& parser) {
  const auto& message = parser.get();
  HttpResponseHead head;
  head.status = message.result_int();
  head.reason = reason_phrase(head.status, message.reason());
  for (const auto& field : message) {
    head.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  return head;
}

}  // namespace

struct UpstreamResponse::Connection {
  // Beast reads no more than the buffer's free room at a time: room for a whole chunk, so
  // that a large answer passes in chunks of up to kChunkBufferSize, not of 512 bytes.
  explicit Connection(const asio::any_io_executor& executor) : stream(executor) {
    buffer.reserve(kChunkBufferSize);
  }

  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  std::optional<http::response_parser<http::buffer_body>> parser;
  HttpResponseHead head;
  std::vector<char> chunk_buffer = std::vector<char>(kChunkBufferSize);
  bool broken = false;
};

namespace {

using ConnectionPtr = std::unique_ptr<UpstreamResponse::Connection>;

// Connects, sends and reads the final head. `limit` starts here and stays set on the
// stream; the caller clears it or keeps it for the body.
asio::awaitable<std::expected<ConnectionPtr, HttpError>> exchange_head(
    const UpstreamRequest& request, std::optional<std::chrono::milliseconds> limit) {
  auto message = build_request(request);
  if (!message) co_return std::unexpected(message.error());
  const auto executor = co_await asio::this_coro::executor;
  auto connection = std::make_unique<UpstreamResponse::Connection>(executor);
  auto& stream = connection->stream;
  const std::string address = fmt::format("{}:{}", request.host, request.port);
  try {
    tcp::resolver resolver(executor);
    auto [resolve_error, endpoints] = co_await resolver.async_resolve(
        request.host, std::to_string(request.port), tcp::resolver::numeric_service,
        asio::as_tuple(asio::use_awaitable));
    if (resolve_error) {
      co_return std::unexpected(
          failure(resolve_error, "resolve " + address, false, HttpErrorKind::Connect));
    }
    if (limit) stream.expires_after(*limit);
    auto [connect_error, endpoint] =
        co_await stream.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
    if (connect_error) {
      co_return std::unexpected(
          failure(connect_error, "connect " + address, false, HttpErrorKind::Connect));
    }
    boost::system::error_code ignored;
    stream.socket().set_option(tcp::no_delay(true), ignored);

    auto [write_error, written] =
        co_await http::async_write(stream, *message, asio::as_tuple(asio::use_awaitable));
    if (write_error)
      co_return std::unexpected(failure(write_error, "send request to " + address, false));

    auto& parser = connection->parser;
    do {  // interim 1xx heads (but 101) are read and dropped
      parser.emplace();
      parser->body_limit(boost::none);
      parser->header_limit(kHeaderLimit);
      if (beast::iequals(request.method, "HEAD")) parser->skip(true);
      auto [read_error, read] = co_await http::async_read_header(
          stream, connection->buffer, *parser, asio::as_tuple(asio::use_awaitable));
      if (read_error)
        co_return std::unexpected(failure(read_error, "read answer from " + address, false));
    } while (parser->get().result_int() / 100 == 1 && parser->get().result_int() != 101);
  } catch (const boost::system::system_error& e) {  // cancelled before an operation began
    co_return std::unexpected(failure(e.code(), "request to " + address, false));
  }
  connection->head = head_of(*connection->parser);
  co_return connection;
}

}  // namespace

UpstreamResponse::UpstreamResponse() = default;
UpstreamResponse::UpstreamResponse(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}
UpstreamResponse::UpstreamResponse(UpstreamResponse&&) noexcept = default;
UpstreamResponse& UpstreamResponse::operator=(UpstreamResponse&&) noexcept = default;
UpstreamResponse::~UpstreamResponse() = default;

const HttpResponseHead& UpstreamResponse::head() const {
  return connection_->head;
}

asio::awaitable<std::expected<std::optional<std::string>, HttpError>>
UpstreamResponse::next_chunk() {
  Connection& connection = *connection_;
  auto& parser = *connection.parser;
  while (!connection.broken && !parser.is_done()) {
    auto& body = parser.get().body();
    body.data = connection.chunk_buffer.data();
    body.size = connection.chunk_buffer.size();
    body.more = true;
    boost::system::error_code error;
    try {
      std::tie(error, std::ignore) = co_await http::async_read_some(
          connection.stream, connection.buffer, parser, asio::as_tuple(asio::use_awaitable));
    } catch (const boost::system::system_error& e) {  // cancelled before the read began
      error = e.code();
    }
    if (error == http::error::need_buffer) error = {};
    if (error) {
      connection.broken = true;
      connection.stream.close();
      co_return std::unexpected(failure(error, "read answer body", true));
    }
    const std::size_t received = connection.chunk_buffer.size() - body.size;
    if (received > 0) co_return std::string(connection.chunk_buffer.data(), received);
  }
  if (connection.broken) {
    co_return std::unexpected(
        HttpError{HttpErrorKind::Transport, "the connection was closed", true});
  }
  co_return std::nullopt;
}

asio::awaitable<std::expected<UpstreamResponse, HttpError>> open_upstream(
    UpstreamRequest request, std::optional<std::chrono::milliseconds> head_timeout) {
  auto connection = co_await exchange_head(request, head_timeout);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  (*connection)->stream.expires_never();
  co_return UpstreamResponse(std::move(*connection));
}

asio::awaitable<std::expected<HttpResponse, HttpError>> fetch_upstream(
    UpstreamRequest request, std::chrono::milliseconds timeout, std::size_t max_body_bytes) {
  auto connection = co_await exchange_head(request, timeout);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  UpstreamResponse answer(std::move(*connection));  // the time limit goes on for the body
  HttpResponse response;
  static_cast<HttpResponseHead&>(response) = answer.head();
  for (;;) {
    auto chunk = co_await answer.next_chunk();
    if (!chunk) co_return std::unexpected(std::move(chunk.error()));
    if (!*chunk) co_return response;
    if ((*chunk)->size() > max_body_bytes - response.body.size()) {
      co_return std::unexpected(
          HttpError{HttpErrorKind::BodyTooLarge,
                    fmt::format("answer body is larger than {} bytes", max_body_bytes), true});
    }
    response.body += **chunk;
  }
}

}  // namespace tesmari::net
