#include "net/upstream_client.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/system_error.hpp>

#include "net/body_buffer.hpp"
#include "net/completion_tokens.hpp"
#include "net/eager_write.hpp"
#include "net/head_writer.hpp"
#include "net/headers.hpp"
#include "net/one_shot_event.hpp"
#include "net/upstream_connection.hpp"
#include "net/upstream_pool.hpp"

namespace tesmari::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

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

std::string address_of(const UpstreamRequest& request) {
  return fmt::format("{}:{}", request.host, request.port);
}

bool is_framing_header(std::string_view name) {
  return beast::iequals(name, "host") || beast::iequals(name, "content-length") ||
         beast::iequals(name, "transfer-encoding");
}

bool expects_body(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// A failure when a header would break the request's head apart.
std::optional<HttpError> check_headers(const UpstreamRequest& request) {
  for (const auto& header : request.headers) {
    if (breaks_header_line(header.name) || breaks_header_line(header.value)) {
      return HttpError{HttpErrorKind::Transport,
                       fmt::format("header {:?} holds a line break", header.name)};
    }
  }
  return std::nullopt;
}

// The request line and headers, framed by the client: Host first, the caller's headers
// in their order, then the body's Content-Length. REQUIRES: check_headers passed.
void write_request_head(const UpstreamRequest& request, std::string& head) {
  // The request line's and Host's fixed parts, the port, Content-Length with its number
  // and the closing blank line.
  constexpr std::size_t kFixedRoom = 128;
  std::size_t room =
      kFixedRoom + request.method.size() + request.target.size() + request.host.size();
  for (const auto& header : request.headers) room += header.name.size() + header.value.size() + 4;
  head.clear();  // nothing of an earlier head is kept when the room grows
  head.resize_and_overwrite(room, [&](char* start, std::size_t) {
    HeadWriter out(start);
    out.put(request.method);
    out.put(" ");
    out.put(request.target);
    out.put(" HTTP/1.1\r\nHost: ");
    if (request.host.find(':') != std::string::npos) {
      out.put("[");
      out.put(request.host);
      out.put("]:");
    } else {
      out.put(request.host);
      out.put(":");
    }
    out.put_number(request.port);
    out.put("\r\n");
    for (const auto& header : request.headers) {
      if (is_framing_header(header.name)) continue;
      out.put(header.name);
      out.put(": ");
      out.put(header.value);
      out.put("\r\n");
    }
    if (!request.body.empty() || expects_body(request.method)) {
      out.put("Content-Length: ");
      out.put_number(request.body.size());
      out.put("\r\n");
    }
    out.put("\r\n");
    return static_cast<std::size_t>(out.at() - start);
  });
}

using ConnectionPtr = std::unique_ptr<UpstreamConnection>;

// The operations of one exchange that a cut of it cancels: the one pending on the
// connection (connecting, sending or reading) or the name resolution.
struct PendingOperations {
  UpstreamConnection* connection = nullptr;
  tcp::resolver* resolver = nullptr;

  void cancel() const {
    if (resolver) resolver->cancel();
    if (connection) {
      boost::system::error_code ignored;
      connection->socket.cancel(ignored);
    }
  }
};

// Ends an exchange once `event` (when given) is set: the pending operation is cancelled,
// and the event is checked before each operation starts, so that an event set between two
// operations is seen as well.
class ExchangeCut {
 public:
  ExchangeCut(const OneShotEvent* event, const asio::any_io_executor& executor) : event_(event) {
    if (!event) return;
    cut_.emplace(*event, executor);
    cut_->slot().assign([this](asio::cancellation_type) { pending.cancel(); });
  }
  ExchangeCut(const ExchangeCut&) = delete;
  ExchangeCut& operator=(const ExchangeCut&) = delete;

  bool reached() const { return event_ && event_->is_set(); }

  PendingOperations pending;

 private:
  const OneShotEvent* event_;
  std::optional<OneShotEvent::Cut> cut_;
};

// Connects to the first of `endpoints` that takes the connection; the last one's error when
// none does (not_found when there are none), a timeout once the time limit has passed.
asio::awaitable<boost::system::error_code> connect_any(UpstreamConnection& connection,
                                                       const tcp::resolver::results_type& endpoints,
                                                       const ExchangeCut& cut) {
  boost::system::error_code error = asio::error::not_found;
  for (const auto& entry : endpoints) {
    if (connection.limit_passed()) co_return beast::error::timeout;
    if (cut.reached()) co_return asio::error::operation_aborted;
    connection.close();
    std::tie(error) = co_await connection.socket.async_connect(entry.endpoint(), kAwaitTuple);
    error = connection.as_timeout(error);
    if (!error || error == beast::error::timeout) break;
  }
  co_return error;
}

// Connects `connection`, a new one; an IP address is connected to without the resolver.
// `limit` starts once the name is resolved and stays on until the caller stops it. The
// socket is left in non-blocking mode, for the exchange's synchronous sends.
asio::awaitable<std::optional<HttpError>> connect(UpstreamConnection& connection,
                                                  const UpstreamRequest& request,
                                                  std::optional<std::chrono::milliseconds> limit,
                                                  ExchangeCut& cut) {
  boost::system::error_code connect_error;
  boost::system::error_code not_an_address;
  const auto ip = asio::ip::make_address(request.host, not_an_address);
  if (!not_an_address) {
    if (limit) connection.start_limit(*limit);
    if (cut.reached()) {
      connect_error = asio::error::operation_aborted;
    } else {
      std::tie(connect_error) =
          co_await connection.socket.async_connect(tcp::endpoint(ip, request.port), kAwaitTuple);
      connect_error = connection.as_timeout(connect_error);
    }
  } else {
    if (cut.reached()) {
      co_return failure(asio::error::operation_aborted, "resolve " + address_of(request), false);
    }
    tcp::resolver resolver(connection.socket.get_executor());
    cut.pending.resolver = &resolver;
    auto [resolve_error, endpoints] = co_await resolver.async_resolve(
        request.host, std::to_string(request.port), tcp::resolver::numeric_service, kAwaitTuple);
    cut.pending.resolver = nullptr;
    if (resolve_error) {
      co_return failure(resolve_error, "resolve " + address_of(request), false,
                        HttpErrorKind::Connect);
    }
    if (limit) connection.start_limit(*limit);
    connect_error = co_await connect_any(connection, endpoints, cut);
  }
  if (connect_error) {
    co_return failure(connect_error, "connect " + address_of(request), false,
                      HttpErrorKind::Connect);
  }
  boost::system::error_code ignored;
  connection.socket.set_option(tcp::no_delay(true), ignored);
  boost::system::error_code mode_error;
  connection.socket.non_blocking(true, mode_error);
  if (mode_error) co_return failure(mode_error, "connect " + address_of(request), false);
  co_return std::nullopt;
}

// A failed exchange, and how far it went: whether the request was written whole, and
// whether any byte of an answer came.
struct ExchangeFailure {
  HttpError error;
  bool written = true;
  bool answer_started = false;
};

// Sends the request's head and body, at once when the socket takes them all (see
// write_at_once), then reads the answer's heads up to the final one, skipping interim 1xx
// heads but 101. Between the two, the tasks that are ready on the executor run first: the
// back-end cannot have answered yet, and a read tried straight away would nearly always
// find nothing. A cut of the exchange cancels a send or a read that has to wait.
asio::awaitable<std::optional<ExchangeFailure>> send_and_read_head(UpstreamConnection& connection,
                                                                   const UpstreamRequest& request,
                                                                   const ExchangeCut& cut) {
  ImmediateWrite sent{.error = asio::error::operation_aborted, .finished = true};
  const std::array<asio::const_buffer, 2> pieces{asio::buffer(connection.request_head),
                                                 asio::buffer(request.body)};
  if (!cut.reached()) sent = write_at_once(connection.socket, pieces);
  if (!sent.finished) sent.error = co_await write_rest(connection.socket, pieces, sent.sent);
  if (sent.error) {
    co_return ExchangeFailure{
        failure(connection.as_timeout(sent.error), "send request to " + address_of(request), false),
        false};
  }
  co_await asio::post(connection.socket.get_executor(), asio::deferred);

  const bool answers_head_request = beast::iequals(request.method, "HEAD");
  bool answer_started = connection.buffer.size() > 0;
  for (;;) {
    auto& parser = connection.parser.emplace(answers_head_request);
    boost::system::error_code error;
    for (;;) {
      if (connection.buffer.size() > 0) {
        error = connection.put_buffered(nullptr);
        if (!error && parser.is_header_done()) break;
        if (error && error != http::error::need_more) break;
        if (!error) continue;
      }
      std::size_t read = 0;
      if (cut.reached()) {
        error = asio::error::operation_aborted;
      } else {
        std::tie(error, read) =
            co_await connection.socket.async_read_some(connection.read_room(), kAwaitTuple);
      }
      if (connection.end_of_read(error, read) && (error || parser.is_header_done())) break;
    }
    answer_started = answer_started || parser.got_some() || connection.buffer.size() > 0;
    if (error) {
      co_return ExchangeFailure{
          failure(connection.as_timeout(error), "read answer from " + address_of(request), false),
          true, answer_started};
    }
    if (parser.status() / 100 != 1 || parser.status() == 101) co_return std::nullopt;
  }
}

// Whether a request that failed on a reused connection goes once more on a new one: only
// when the failure was the connection's (no time limit, no cut) and no byte of an answer
// came, and then only when the request was not written whole (the back-end cannot have
// acted on it) or is a GET or HEAD (which may be repeated). A back-end that read a
// request and then dropped the connection may have acted on it.
bool may_send_again(const UpstreamRequest& request, const ExchangeFailure& failed) {
  if (failed.error.kind != HttpErrorKind::Transport || failed.answer_started) return false;
  return !failed.written || request.method == "GET" || request.method == "HEAD";
}

// Whether the connection can carry another request: its answer was framed by its head
// (Content-Length, chunked, or no body) and read to its exact end, nothing beyond that end
// has been read, and the back-end keeps the HTTP/1.1 connection open (no "close" in any
// Connection header; an answer delimited by the end of the stream never does).
bool reusable(const UpstreamConnection& connection) {
  if (!connection.pool_key || connection.failure) return false;
  const auto& parser = *connection.parser;
  return parser.is_done() && connection.buffer.size() == 0 && parser.version() == 11 &&
         parser.keep_alive() && parser.status() != 101;
}

// How long the time limit of an exchange lasts.
enum class LimitCovers { Head, WholeAnswer };

// Frees the buffer of a sent body when the exchange ends, however it ends.
class SentBodyReturn {
 public:
  explicit SentBodyReturn(std::string* body) : body_(body) {}
  ~SentBodyReturn() {
    if (body_) free_body_buffer(std::move(*body_));
  }
  SentBodyReturn(const SentBodyReturn&) = delete;
  SentBodyReturn& operator=(const SentBodyReturn&) = delete;

 private:
  std::string* body_;
};

// The request on a pooled connection when one is idle; on a new connection when none is,
// or when the pooled one failed in a way that shows the back-end did not read the request
// (see ExchangeFailure). Sends the request and reads the final head of the answer. `limit`
// bounds connecting, sending and the head, and with WholeAnswer goes on for the body.
asio::awaitable<std::expected<UpstreamResponse, HttpError>> exchange_head(
    UpstreamRequest request, std::optional<std::chrono::milliseconds> limit, LimitCovers covers,
    const OneShotEvent* cancelled_by) {
  const SentBodyReturn body_return(covers == LimitCovers::Head ? &request.body : nullptr);
  if (auto broken = check_headers(request)) co_return std::unexpected(std::move(*broken));
  const auto executor = co_await asio::this_coro::executor;
  ConnectionPtr current;
  ExchangeCut cut(cancelled_by, executor);  // declared after `current`: it refers to it
  if (cut.reached()) {
    co_return std::unexpected(
        failure(asio::error::operation_aborted, "request to " + address_of(request), false));
  }
  std::optional<UpstreamPoolKey> key;
  UpstreamPool* pool = nullptr;
  if (request.pool_identity != 0) {
    key = UpstreamPoolKey{
        .identity = request.pool_identity, .host = request.host, .port = request.port};
    pool = &UpstreamPool::of(executor);
    current = pool->take(*key);
  }
  bool reused = current != nullptr;
  try {
    for (;;) {
      if (reused) {
        if (limit) current->start_limit(*limit);
      } else {
        std::string head_room;  // the request head's room, kept from a failed attempt
        if (current) head_room = std::move(current->request_head);
        cut.pending.connection = nullptr;
        current = std::make_unique<UpstreamConnection>(executor);
        current->request_head = std::move(head_room);
      }
      cut.pending.connection = current.get();
      if (!reused) {
        if (auto refused = co_await connect(*current, request, limit, cut)) {
          co_return std::unexpected(std::move(*refused));
        }
        current->pool_key = key;
        current->pool = pool;
      }
      write_request_head(request, current->request_head);
      std::optional<ExchangeFailure> failed = co_await send_and_read_head(*current, request, cut);
      if (!failed) break;
      if (!reused || !may_send_again(request, *failed)) {
        co_return std::unexpected(std::move(failed->error));
      }
      reused = false;
    }
  } catch (const boost::system::system_error& e) {  // cancelled before an operation began
    co_return std::unexpected(failure(e.code(), "request to " + address_of(request), false));
  }
  cut.pending.connection = nullptr;
  if (covers == LimitCovers::Head) current->stop_limit();
  co_return UpstreamResponse(std::move(current));
}

}  // namespace

struct UpstreamResponse::State {
  std::unique_ptr<UpstreamConnection> connection;
  HttpResponseHead head;
};

UpstreamResponse::UpstreamResponse() = default;
UpstreamResponse::UpstreamResponse(std::unique_ptr<UpstreamConnection> connection)
    : state_(std::make_unique<State>()) {
  state_->head = connection->parser->take_head();
  state_->connection = std::move(connection);
}
UpstreamResponse::UpstreamResponse(UpstreamResponse&&) noexcept = default;
UpstreamResponse& UpstreamResponse::operator=(UpstreamResponse&&) noexcept = default;
UpstreamResponse::~UpstreamResponse() = default;

const HttpResponseHead& UpstreamResponse::head() const {
  static const HttpResponseHead none;
  return state_ ? state_->head : none;
}

std::vector<HttpHeader> UpstreamResponse::take_headers() {
  if (!state_) return {};
  return std::exchange(state_->head.headers, {});
}

void UpstreamResponse::release() {
  auto& connection = state_->connection;
  if (connection->pool_key && connection->buffer.size() > 0 &&
      connection->parser->status() != 101) {
    // Bytes beyond the exact end of the answer: nothing asked for them.
    distrust_upstream_run(*connection->pool_key);
  }
  if (reusable(*connection)) {
    connection->stop_limit();
    UpstreamPool& pool = *connection->pool;
    pool.give_back(std::move(connection));
  }
  connection.reset();
}

bool UpstreamResponse::finish_if_ended() {
  if (!state_ || !state_->connection) return true;
  const auto& connection = *state_->connection;
  if (connection.failure || !connection.parser->is_done()) return false;
  release();
  return true;
}

void UpstreamResponse::interrupt() {
  if (!state_ || !state_->connection) return;
  boost::system::error_code ignored;
  state_->connection->socket.cancel(ignored);
}

asio::awaitable<std::expected<std::optional<std::string>, HttpError>>
UpstreamResponse::next_chunk() {
  if (!state_ || !state_->connection) co_return std::nullopt;
  UpstreamConnection& connection = *state_->connection;
  auto& parser = *connection.parser;
  std::string chunk;
  while (!connection.failure && !parser.is_done()) {
    // One parse step that gives body bytes or ends the body, reading when it needs more.
    boost::system::error_code error;
    bool read_first = connection.buffer.size() == 0;
    for (;;) {
      if (!read_first) {
        error = connection.put_buffered(&chunk);
        if (error != http::error::need_more) break;
      }
      read_first = false;
      std::size_t read = 0;
      try {
        std::tie(error, read) =
            co_await connection.socket.async_read_some(connection.read_room(), kAwaitTuple);
      } catch (const boost::system::system_error& e) {  // cancelled before the read began
        error = e.code();
      }
      if (connection.end_of_read(error, read)) break;
    }
    if (error) {
      connection.failure = failure(connection.as_timeout(error), "read answer body", true);
      connection.close();
      break;
    }
    if (!chunk.empty()) co_return std::move(chunk);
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
  if (!state_ || !state_->connection) return ready;
  UpstreamConnection& connection = *state_->connection;
  if (connection.failure || connection.parser->is_done() || connection.buffer.size() == 0) {
    return ready;
  }
  const auto error = connection.put_buffered(&ready);
  if (error && error != http::error::need_more) {
    connection.failure = failure(error, "read answer body", true);
    connection.close();
  }
  return ready;
}

asio::awaitable<std::expected<UpstreamResponse, HttpError>> open_upstream(
    UpstreamRequest request, std::optional<std::chrono::milliseconds> head_timeout,
    const OneShotEvent* cancelled_by) {
  return exchange_head(std::move(request), head_timeout, LimitCovers::Head, cancelled_by);
}

asio::awaitable<std::expected<HttpResponse, HttpError>> fetch_upstream(
    UpstreamRequest request, std::chrono::milliseconds timeout, std::size_t max_body_bytes) {
  // The time limit goes on for the body.
  auto answer =
      co_await exchange_head(std::move(request), timeout, LimitCovers::WholeAnswer, nullptr);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  HttpResponse response;
  static_cast<HttpResponseHead&>(response) = answer->head();
  for (;;) {
    auto chunk = co_await answer->next_chunk();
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
