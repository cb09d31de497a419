#include "net/upstream_client.hpp"

#include <array>
#include <iterator>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/system/system_error.hpp>

#include "net/body_buffer_pool.hpp"
#include "net/upstream_connection.hpp"
#include "net/upstream_pool.hpp"

namespace tesmari::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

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

// The request line and headers, framed by the client: Host first, the caller's headers
// in their order, then the body's Content-Length.
std::expected<std::string, HttpError> request_head(const UpstreamRequest& request) {
  std::string head = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n", request.method, request.target,
                                 host_header(request));
  auto out = std::back_inserter(head);
  for (const auto& header : request.headers) {
    if (breaks_the_head(header.name) || breaks_the_head(header.value)) {
      return std::unexpected(HttpError{HttpErrorKind::Transport,
                                       fmt::format("header {:?} holds a line break", header.name)});
    }
    if (!is_framing_header(header.name))
      fmt::format_to(out, "{}: {}\r\n", header.name, header.value);
  }
  if (!request.body.empty() || expects_body(request.method)) {
    fmt::format_to(out, "Content-Length: {}\r\n", request.body.size());
  }
  head += "\r\n";
  return head;
}

HttpResponseHead head_of(const http::response_parser<http::buffer_body>& parser) {
  const auto& message = parser.get();
  HttpResponseHead head;
  head.status = message.result_int();
  head.reason = reason_phrase(head.status, message.reason());
  head.headers.reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())));
  for (const auto& field : message) {
    head.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  return head;
}

using ConnectionPtr = std::unique_ptr<UpstreamConnection>;

std::string address_of(const UpstreamRequest& request) {
  return fmt::format("{}:{}", request.host, request.port);
}

// A new connection; an IP address is connected to without the resolver. `limit` starts
// here and stays set on the stream.
asio::awaitable<std::expected<ConnectionPtr, HttpError>> connect(
    const UpstreamRequest& request, std::optional<std::chrono::milliseconds> limit) {
  const auto executor = co_await asio::this_coro::executor;
  auto connection = std::make_unique<UpstreamConnection>(executor);
  auto& stream = connection->stream;
  const std::string address = address_of(request);
  boost::system::error_code connect_error;
  boost::system::error_code not_an_address;
  const auto ip = asio::ip::make_address(request.host, not_an_address);
  if (!not_an_address) {
    if (limit) stream.expires_after(*limit);
    std::tie(connect_error) = co_await stream.async_connect(tcp::endpoint(ip, request.port),
                                                            asio::as_tuple(asio::use_awaitable));
  } else {
    tcp::resolver resolver(executor);
    auto [resolve_error, endpoints] = co_await resolver.async_resolve(
        request.host, std::to_string(request.port), tcp::resolver::numeric_service,
        asio::as_tuple(asio::use_awaitable));
    if (resolve_error) {
      co_return std::unexpected(
          failure(resolve_error, "resolve " + address, false, HttpErrorKind::Connect));
    }
    if (limit) stream.expires_after(*limit);
    std::tie(connect_error, std::ignore) =
        co_await stream.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
  }
  if (connect_error) {
    co_return std::unexpected(
        failure(connect_error, "connect " + address, false, HttpErrorKind::Connect));
  }
  boost::system::error_code ignored;
  stream.socket().set_option(tcp::no_delay(true), ignored);
  co_return connection;
}

// A failed exchange, and whether it failed before any byte of the answer arrived.
struct ExchangeFailure {
  HttpError error;
  bool before_answer = false;
};

// Sends the head and body in one write and reads the final head of the answer.
asio::awaitable<std::expected<void, ExchangeFailure>> exchange(UpstreamConnection& connection,
                                                               const UpstreamRequest& request,
                                                               const std::string& head) {
  auto& stream = connection.stream;
  const std::string address = address_of(request);
  const std::array<asio::const_buffer, 2> message{asio::buffer(head), asio::buffer(request.body)};
  auto [write_error, written] =
      co_await asio::async_write(stream, message, asio::as_tuple(asio::use_awaitable));
  if (write_error) {
    co_return std::unexpected(
        ExchangeFailure{failure(write_error, "send request to " + address, false), true});
  }
  auto& parser = connection.parser;
  bool answer_started = connection.buffer.size() > 0;
  do {  // interim 1xx heads (but 101) are read and dropped
    parser.emplace();
    parser->body_limit(boost::none);
    parser->header_limit(kHeaderLimit);
    if (beast::iequals(request.method, "HEAD")) parser->skip(true);
    auto [read_error, read] = co_await http::async_read_header(stream, connection.buffer, *parser,
                                                               asio::as_tuple(asio::use_awaitable));
    answer_started = answer_started || parser->got_some() || connection.buffer.size() > 0;
    if (read_error) {
      co_return std::unexpected(ExchangeFailure{
          failure(read_error, "read answer from " + address, false), !answer_started});
    }
  } while (parser->get().result_int() / 100 == 1 && parser->get().result_int() != 101);
  co_return std::expected<void, ExchangeFailure>{};
}

// The request on a pooled connection when one is idle; on a new connection when none is,
// or when the pooled one failed before its answer began (it may have been closed by the
// back-end meanwhile). `limit` starts here and stays set on the stream.
asio::awaitable<std::expected<ConnectionPtr, HttpError>> exchange_head(
    const UpstreamRequest& request, std::optional<std::chrono::milliseconds> limit) {
  const auto head = request_head(request);
  if (!head) co_return std::unexpected(head.error());
  std::optional<UpstreamPoolKey> key;
  if (request.pool_identity != 0) {
    key = UpstreamPoolKey{
        .identity = request.pool_identity, .host = request.host, .port = request.port};
  }
  try {
    if (key) {
      if (ConnectionPtr pooled = UpstreamPool::of(co_await asio::this_coro::executor).take(*key)) {
        if (limit) pooled->stream.expires_after(*limit);
        auto sent = co_await exchange(*pooled, request, *head);
        if (sent) co_return pooled;
        const bool retry =
            sent.error().before_answer && sent.error().error.kind == HttpErrorKind::Transport;
        if (!retry) co_return std::unexpected(std::move(sent.error().error));
      }
    }
    auto connection = co_await connect(request, limit);
    if (!connection) co_return std::unexpected(std::move(connection.error()));
    (*connection)->pool_key = std::move(key);
    auto sent = co_await exchange(**connection, request, *head);
    if (!sent) co_return std::unexpected(std::move(sent.error().error));
    co_return std::move(*connection);
  } catch (const boost::system::system_error& e) {  // cancelled before an operation began
    co_return std::unexpected(failure(e.code(), "request to " + address_of(request), false));
  }
}

// Whether the connection can carry another request: its answer was read to the end and
// leaves nothing unread, and the back-end keeps HTTP/1.1 connections open.
bool reusable(const UpstreamConnection& connection) {
  if (!connection.pool_key || connection.failure) return false;
  const auto& parser = *connection.parser;
  const auto& message = parser.get();
  return parser.is_done() && connection.buffer.size() == 0 && message.version() == 11 &&
         message.keep_alive() && message.result_int() != 101;
}

}  // namespace

UpstreamResponse::UpstreamResponse() = default;
UpstreamResponse::UpstreamResponse(std::unique_ptr<UpstreamConnection> connection,
                                   HttpResponseHead head)
    : connection_(std::move(connection)), head_(std::move(head)) {}
UpstreamResponse::UpstreamResponse(UpstreamResponse&&) noexcept = default;
UpstreamResponse& UpstreamResponse::operator=(UpstreamResponse&&) noexcept = default;
UpstreamResponse::~UpstreamResponse() = default;

const HttpResponseHead& UpstreamResponse::head() const {
  return head_;
}

std::vector<HttpHeader> UpstreamResponse::take_headers() {
  return std::exchange(head_.headers, {});
}

void UpstreamResponse::release() {
  if (reusable(*connection_)) {
    connection_->stream.expires_never();
    UpstreamPool::of(connection_->stream.get_executor()).give_back(std::move(connection_));
  }
  connection_.reset();
}

bool UpstreamResponse::finish_if_ended() {
  if (!connection_) return true;
  if (connection_->failure || !connection_->parser->is_done()) return false;
  release();
  return true;
}

void UpstreamResponse::interrupt() {
  if (!connection_) return;
  boost::system::error_code ignored;
  connection_->stream.socket().cancel(ignored);
}

asio::awaitable<std::expected<std::optional<std::string>, HttpError>>
UpstreamResponse::next_chunk() {
  if (!connection_) co_return std::nullopt;
  UpstreamConnection& connection = *connection_;
  auto& parser = *connection.parser;
  while (!connection.failure && !parser.is_done()) {
    char* const chunk = connection.body_into_chunk();
    boost::system::error_code error;
    try {
      std::tie(error, std::ignore) = co_await http::async_read_some(
          connection.stream, connection.buffer, parser, asio::as_tuple(asio::use_awaitable));
    } catch (const boost::system::system_error& e) {  // cancelled before the read began
      error = e.code();
    }
    if (error == http::error::need_buffer) error = {};
    if (error) {
      connection.failure = failure(error, "read answer body", true);
      connection.stream.close();
      break;
    }
    const std::size_t received = UpstreamConnection::kChunkSize - parser.get().body().size;
    if (received > 0) co_return std::string(chunk, received);
  }
  if (connection.failure) {
    HttpError error = *connection.failure;
    connection.failure = HttpError{HttpErrorKind::Transport, "the connection was closed", true};
    co_return std::unexpected(std::move(error));
  }
  release();
  co_return std::nullopt;
}

std::string UpstreamResponse::take_ready() {
  std::string ready;
  if (!connection_) return ready;
  UpstreamConnection& connection = *connection_;
  auto& parser = *connection.parser;
  while (!connection.failure && !parser.is_done() && connection.buffer.size() > 0) {
    char* const chunk = connection.body_into_chunk();
    boost::system::error_code error;
    const std::size_t used = parser.put(connection.buffer.data(), error);
    connection.buffer.consume(used);
    const std::size_t received = UpstreamConnection::kChunkSize - parser.get().body().size;
    ready.append(chunk, received);
    if (error == http::error::need_more || (used == 0 && received == 0 && !error)) break;
    if (error && error != http::error::need_buffer) {
      connection.failure = failure(error, "read answer body", true);
      connection.stream.close();
    }
  }
  return ready;
}

asio::awaitable<std::expected<UpstreamResponse, HttpError>> open_upstream(
    UpstreamRequest request, std::optional<std::chrono::milliseconds> head_timeout) {
  auto connection = co_await exchange_head(request, head_timeout);
  give_back_body_buffer(std::move(request.body));  // sent: a later request may read into it
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  (*connection)->stream.expires_never();
  HttpResponseHead head = head_of(*(*connection)->parser);
  co_return UpstreamResponse(std::move(*connection), std::move(head));
}

asio::awaitable<std::expected<HttpResponse, HttpError>> fetch_upstream(
    UpstreamRequest request, std::chrono::milliseconds timeout, std::size_t max_body_bytes) {
  auto connection = co_await exchange_head(request, timeout);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  HttpResponseHead head = head_of(*(*connection)->parser);
  // The time limit goes on for the body.
  UpstreamResponse answer(std::move(*connection), std::move(head));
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
