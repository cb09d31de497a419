#include "net/http1_connection.hpp"

#include <algorithm>
#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include "util/log.hpp"

namespace tesmari::net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kLogTarget = "tesmari::net::http1";
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// Bytes that the disconnect watch keeps of a pipelined next request before it pauses.
constexpr std::size_t kPipelineStash = 64 * 1024;
// How long, and how much, unread request data is drained before closing, so that the
// client reads the answer instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr std::size_t kLingerBytes = 1 << 20;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// The most one read of a request body takes from the socket (Beast reads no more than the
// connection buffer's free room, reserved to this size).
constexpr std::size_t kBodyReadSize = 64 * 1024;

using RequestParser = http::request_parser<http::buffer_body>;

bool is_continue_expected(const RequestParser& parser) {
  const auto& message = parser.get();
  const auto expect = message.find(http::field::expect);
  return message.version() >= 11 && expect != message.end() &&
         header_name_equals(expect->value(), "100-continue");
}

class Connection;

// The body of the request in progress, read through the connection's parser.
class Http1Body final : public BodySource {
 public:
  Http1Body(Connection& connection, OneShotEvent body_done)
      : connection_(connection), body_done_(std::move(body_done)) {}
  std::optional<std::uint64_t> declared_length() const override;
  asio::awaitable<std::expected<std::size_t, std::string>> read_some(std::string& out,
                                                                     std::size_t max) override;

 private:
  Connection& connection_;
  OneShotEvent body_done_;
  bool continue_sent_ = false;
};

class Connection {
 public:
  Connection(tcp::socket socket, beast::flat_buffer buffer, Peer peer, const ServeContext& context)
      : socket_(std::move(socket)),
        buffer_(std::move(buffer)),
        peer_(std::move(peer)),
        context_(context) {
    buffer_.reserve(kBodyReadSize);
  }

  asio::awaitable<void> run() {
    // (No co_await inside && or ||: g++ 12 miscompiles it.)
    while (!context_.shutdown.is_set()) {
      const bool head_read = co_await read_head();
      if (!head_read) break;
      const bool keep_open = co_await serve_request();
      if (!keep_open) break;
    }
    co_await close();
  }

 private:
  friend class Http1Body;

  // True when a request head is ready; false when the connection is to end.
  asio::awaitable<bool> read_head() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(boost::none);  // every read sets its own limit
    auto raced = co_await (http::async_read_header(socket_, buffer_, *parser_, kUseTuple) ||
                           context_.shutdown.wait());
    if (raced.index() == 1) co_return false;
    const auto [ec, bytes] = std::get<0>(raced);
    if (!ec) co_return true;
    if (ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == http::error::partial_message) {
      co_return false;
    }
    log::debug(kLogTarget, "bad request head from {}: {}", peer_.address, ec.message());
    const bool too_large = ec == http::error::header_limit;
    http::response<http::string_body> refusal{
        too_large ? http::status::request_header_fields_too_large : http::status::bad_request, 11};
    refusal.keep_alive(false);
    refusal.prepare_payload();
    co_await http::async_write(socket_, refusal, kUseTuple);
    co_return false;
  }

  // Serves the request whose head was read; true when the connection stays open.
  asio::awaitable<bool> serve_request() {
    const auto executor = socket_.get_executor();
    OneShotEvent client_gone(executor);
    OneShotEvent body_done(executor);
    if (parser_->is_done()) body_done.set();
    Request request(request_head(), std::make_unique<Http1Body>(*this, body_done), client_gone);
    auto raced = co_await (respond(request) || watch_client(body_done, client_gone));
    co_return std::get<0>(raced);
  }

  RequestHead request_head() const {
    const auto& message = parser_->get();
    RequestHead head;
    head.method = std::string(message.method_string());
    head.target = std::string(message.target());
    for (const auto& field : message) {
      head.headers.append(std::string(field.name_string()), std::string(field.value()));
    }
    head.version = message.version() >= 11 ? HttpVersion::Http11 : HttpVersion::Http10;
    head.peer = peer_;
    return head;
  }

  // Once the request body has been read, reads ahead to learn when the client closes or
  // breaks the connection; bytes of a pipelined next request are kept for it.
  asio::awaitable<void> watch_client(OneShotEvent body_done, OneShotEvent client_gone) {
    co_await body_done.wait();
    while (buffer_.size() < kPipelineStash) {
      const auto [ec, bytes] = co_await socket_.async_read_some(
          buffer_.prepare(kPipelineStash - buffer_.size()), kUseTuple);
      buffer_.commit(bytes);
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) {
        client_gone.set();
        break;
      }
    }
    co_await wait_forever();
  }

  asio::awaitable<bool> respond(Request& request) {
    Response response = co_await call_service(context_, request);
    body_unread_ = !parser_->is_done();
    const bool keep_alive = parser_->get().keep_alive() && parser_->is_done() &&
                            !context_.shutdown.is_set() && !request.client_gone().is_set();
    co_return co_await write_response(request, response, keep_alive);
  }

  template <typename Body>
  void fill_head(http::response<Body>& message, const Response& response, bool keep_alive) const {
    message.version(parser_->get().version());
    message.result(response.status);
    for (const auto& header : response.headers) {
      if (may_send_header(header) && !header_name_equals(header.name, "content-length")) {
        message.insert(header.name, header.value);
      }
    }
    message.keep_alive(keep_alive);
  }

  // Writes the answer; true when the connection stays open.
  asio::awaitable<bool> write_response(Request& request, Response& response, bool keep_alive) {
    const bool with_body = body_allowed(request.method(), response.status);
    if (auto* text = std::get_if<std::string>(&response.body)) {
      if (!with_body) {
        const bool sized = request.method() == "HEAD" && body_allowed("GET", response.status);
        co_return co_await write_head_only(
            response, keep_alive,
            sized ? std::optional<std::uint64_t>(text->size()) : std::nullopt);
      }
      http::response<http::string_body> message;
      fill_head(message, response, keep_alive);
      message.body() = std::move(*text);
      message.prepare_payload();
      const auto [ec, bytes] = co_await http::async_write(socket_, message, kUseTuple);
      co_return !ec && keep_alive;
    }
    auto stream = std::move(std::get<std::unique_ptr<BodyStream>>(response.body));
    const auto declared = declared_content_length(response.headers);
    if (!with_body) {
      stream.reset();
      co_return co_await write_head_only(response, keep_alive, declared);
    }
    co_return co_await write_stream(request, response, *stream, declared, keep_alive);
  }

  asio::awaitable<bool> write_head_only(const Response& response, bool keep_alive,
                                        std::optional<std::uint64_t> content_length) {
    http::response<http::empty_body> message;
    fill_head(message, response, keep_alive);
    if (content_length) message.content_length(*content_length);
    http::response_serializer<http::empty_body> serializer(message);
    const auto [ec, bytes] = co_await http::async_write_header(socket_, serializer, kUseTuple);
    co_return !ec && keep_alive;
  }

  asio::awaitable<bool> write_stream(Request& request, const Response& response, BodyStream& stream,
                                     std::optional<std::uint64_t> declared, bool keep_alive) {
    http::response<http::buffer_body> message;
    const bool chunked = !declared && parser_->get().version() >= 11;
    // Without a length or chunks (an HTTP/1.0 client) the end of the body is the close.
    keep_alive = keep_alive && (declared || chunked);
    fill_head(message, response, keep_alive);
    // (Each of these setters clears the other framing.)
    if (declared) message.content_length(*declared);
    if (chunked) message.chunked(true);
    message.body().data = nullptr;
    message.body().more = true;
    http::response_serializer<http::buffer_body> serializer(message);
    if (const auto [ec, bytes] = co_await http::async_write_header(socket_, serializer, kUseTuple);
        ec) {
      co_return false;
    }
    std::uint64_t sent = 0;
    for (;;) {
      Pulled pulled = co_await pull_chunk(stream, request.client_gone());
      if (auto* chunk = std::get_if<PulledChunk>(&pulled)) {
        sent += chunk->bytes.size();
        if (declared && sent > *declared) {
          log::warn(kLogTarget, "{} {}: the answer is longer than its content-length",
                    request.method(), request.target());
          co_return false;
        }
        message.body().data = chunk->bytes.data();
        message.body().size = chunk->bytes.size();
        message.body().more = true;
        const auto [ec, bytes] = co_await http::async_write(socket_, serializer, kUseTuple);
        if (ec && ec != http::error::need_buffer) co_return false;
        continue;
      }
      if (std::holds_alternative<PulledEnd>(pulled)) {
        if (declared && sent != *declared) {
          log::warn(kLogTarget, "{} {}: the answer is shorter than its content-length",
                    request.method(), request.target());
          co_return false;
        }
        message.body().data = nullptr;
        message.body().size = 0;
        message.body().more = false;
        const auto [ec, bytes] = co_await http::async_write(socket_, serializer, kUseTuple);
        co_return !ec && keep_alive;
      }
      if (auto* failure = std::get_if<PulledFailure>(&pulled)) {
        log::debug(kLogTarget, "{} {}: answer aborted: {}", request.method(), request.target(),
                   failure->reason);
      }
      co_return false;
    }
  }

  // Ends the connection: stops sending, drains what the client may still be sending of
  // an unread body (briefly), then closes.
  asio::awaitable<void> close() {
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (body_unread_ && !ec) {
      asio::steady_timer timer(socket_.get_executor(), kLingerTime);
      co_await (drain() || timer.async_wait(kUseTuple));
    }
    socket_.close(ec);
  }

  asio::awaitable<void> drain() {
    std::size_t drained = 0;
    char sink[16384];
    while (drained < kLingerBytes) {
      const auto [ec, bytes] = co_await socket_.async_read_some(asio::buffer(sink), kUseTuple);
      if (ec) break;
      drained += bytes;
    }
  }

  tcp::socket socket_;
  beast::flat_buffer buffer_;
  Peer peer_;
  const ServeContext& context_;
  std::optional<RequestParser> parser_;
  bool body_unread_ = false;  // the last answer went out before its request body was read
};

std::optional<std::uint64_t> Http1Body::declared_length() const {
  const auto length = connection_.parser_->content_length();
  return length ? std::optional<std::uint64_t>(*length) : std::nullopt;
}

asio::awaitable<std::expected<std::size_t, std::string>> Http1Body::read_some(std::string& out,
                                                                              std::size_t max) {
  RequestParser& parser = *connection_.parser_;
  if (parser.is_done()) co_return 0;
  if (!continue_sent_ && is_continue_expected(parser)) {
    continue_sent_ = true;
    const auto [ec, bytes] =
        co_await asio::async_write(connection_.socket_, asio::buffer(kContinue), kUseTuple);
    if (ec) co_return std::unexpected(ec.message());
  }
  max = std::min(max, kBodyReadSize);  // `out` grows by no more than one read can fill
  const std::size_t start = out.size();
  out.resize(start + max);
  std::size_t got = 0;
  // A read can end on chunk framing alone: go on until bytes or the end arrive.
  while (got == 0 && !parser.is_done()) {
    parser.get().body().data = out.data() + start;
    parser.get().body().size = max;
    auto [ec, bytes] =
        co_await http::async_read_some(connection_.socket_, connection_.buffer_, parser, kUseTuple);
    got = max - parser.get().body().size;
    if (ec && ec != http::error::need_buffer) {
      out.resize(start);
      co_return std::unexpected(ec.message());
    }
  }
  out.resize(start + got);
  if (parser.is_done()) body_done_.set();
  co_return got;
}

}  // namespace

asio::awaitable<void> serve_http1(tcp::socket socket, beast::flat_buffer buffer, Peer peer,
                                  const ServeContext& context) {
  Connection connection(std::move(socket), std::move(buffer), std::move(peer), context);
  co_await connection.run();
}

}  // namespace tesmari::net
