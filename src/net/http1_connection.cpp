#include "net/http1_connection.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <tuple>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http.hpp>

#include "net/answer_budget.hpp"
#include "net/answer_head.hpp"
#include "net/body_deadline.hpp"
#include "net/client_intake.hpp"
#include "net/connection_deadline.hpp"
#include "net/eager_write.hpp"
#include "net/http1_request_parser.hpp"
#include "net/write_delivery.hpp"
#include "util/debug_quoted.hpp"
#include "util/log.hpp"

namespace tesmari::net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kHttp1LogTarget = "tesmari::net::http1";
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// Bytes that the disconnect watch keeps of a pipelined next request before it pauses.
constexpr std::size_t kPipelineStash = 64 * 1024;
// The most one read-ahead of the disconnect watch takes from the socket.
constexpr std::size_t kReadAheadSize = 16 * 1024;
// How long, and how much, unread request data is drained before closing, so that the
// client reads the answer instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr std::size_t kLingerBytes = 1 << 20;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// The most one read of a request head, or of a chunked request body, takes from the socket.
constexpr std::size_t kReadSize = 64 * 1024;
constexpr std::string_view kCrlf = "\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";
// The most bytes of a malformed chunked body that the failure quotes.
constexpr std::size_t kQuotedFramingBytes = 16;

// A header line that continues the previous one (obsolete line folding): a line break
// followed by a space or tab inside the head.
bool has_folded_line(std::string_view head) {
  return head.find("\r\n ") != std::string_view::npos ||
         head.find("\r\n\t") != std::string_view::npos;
}

// Whether the request's transfer codings are exactly "chunked", the only one the server
// reads; true when it has none.
bool has_readable_transfer_coding(const Headers& headers) {
  std::size_t codings = 0;
  bool chunked_only = true;
  for (const auto& field : headers) {
    if (!header_name_equals(field.name, "transfer-encoding")) continue;
    std::string_view list = field.value;
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      std::string_view token = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      while (!token.empty() && (token.front() == ' ' || token.front() == '\t'))
        token.remove_prefix(1);
      while (!token.empty() && (token.back() == ' ' || token.back() == '\t'))
        token.remove_suffix(1);
      if (token.empty()) continue;
      ++codings;
      chunked_only = chunked_only && header_name_equals(token, "chunked");
    }
  }
  return codings == 0 || (codings == 1 && chunked_only);
}

// Grows `out` by `size` bytes left for the caller to fill (no zero-filling) and returns
// where they start.
char* grow_uninitialized(std::string& out, std::size_t size) {
  const std::size_t start = out.size();
  out.resize_and_overwrite(start + size, [](char*, std::size_t n) { return n; });
  return out.data() + start;
}

// The size line that opens one chunk of a chunked body.
class ChunkSizeLine {
 public:
  explicit ChunkSizeLine(std::size_t size) {
    const auto [end, ec] = std::to_chars(text_.data(), text_.data() + text_.size() - 2, size, 16);
    std::memcpy(end, kCrlf.data(), 2);
    length_ = static_cast<std::size_t>(end - text_.data()) + 2;
  }
  asio::const_buffer buffer() const { return asio::buffer(text_.data(), length_); }

 private:
  std::array<char, 20> text_{};
  std::size_t length_ = 0;
};

// `head` (when not empty) and `bytes` framed as one piece of the body, and the last chunk
// when `last`: the buffers of one gathered write.
class FramedPiece {
 public:
  FramedPiece(std::string_view head, std::string_view bytes, Framing framing, bool last)
      : size_line_(bytes.size()) {
    if (!head.empty()) pieces_[count_++] = asio::buffer(head);
    if (!bytes.empty()) {
      if (framing == Framing::Chunked) pieces_[count_++] = size_line_.buffer();
      pieces_[count_++] = asio::buffer(bytes);
      if (framing == Framing::Chunked) pieces_[count_++] = asio::buffer(kCrlf);
    }
    if (last) pieces_[count_++] = asio::buffer(kLastChunk);
  }
  FramedPiece(const FramedPiece&) = delete;
  FramedPiece& operator=(const FramedPiece&) = delete;

  std::span<const asio::const_buffer> buffers() const { return {pieces_.data(), count_}; }

 private:
  ChunkSizeLine size_line_;
  std::array<asio::const_buffer, 5> pieces_;
  std::size_t count_ = 0;
};

class Http1Connection;

// A read of the client that runs while nobody waits for its bytes. They land here rather
// than in the connection's buffer, which the serve loop may consume meanwhile; a reader
// that needs them leaves its completion here.
struct ReadAhead {
  using Joiner = asio::any_completion_handler<void(boost::system::error_code)>;
  std::optional<Joiner> joiner;
  std::array<char, kReadAheadSize> landing;
};

// The body of the request in progress. A body of a known length is read straight into the
// caller's buffer; a chunked one goes through the connection's parser.
class Http1Body final : public BodySource {
 public:
  explicit Http1Body(Http1Connection& connection) : connection_(connection) {}
  std::optional<std::uint64_t> declared_length() const override;
  asio::awaitable<std::expected<std::size_t, std::string>> read_some(std::string& out,
                                                                     std::size_t max) override;
  std::optional<std::expected<std::size_t, std::string>> read_at_once(std::string& out,
                                                                      std::size_t max) override;
  BodyError::Kind failure_kind() const override;
  BodyRoom* room() override;
  void release_room() override { room_ = {}; }
  void paused(std::chrono::steady_clock::duration waited) override;

 private:
  // Moves up to `max` bytes of a length-delimited body from the connection's buffer to
  // `out`; REQUIRES: some are there.
  std::size_t take_buffered(std::string& out, std::size_t max);
  asio::awaitable<std::expected<std::size_t, std::string>> read_sized(std::string& out,
                                                                      std::size_t max);
  asio::awaitable<std::expected<std::size_t, std::string>> read_chunked(std::string& out,
                                                                        std::size_t max);

  // What a chunked body's framing broke on: the parser's complaint and the bytes it stopped
  // at; REQUIRES: `ec` is the parser's.
  std::string framing_fault(const boost::system::error_code& ec) const;

  // The failure that the connection set for the body: its deadline passed, or its room was
  // taken back for another request; none while it may go on.
  std::optional<std::string> ended_by_the_connection() const;
  // Notes `got` bytes of the body as arrived.
  std::size_t arrived(std::size_t got) {
    room_.note_arrived(got);
    return got;
  }

  Http1Connection& connection_;
  BodyRoom room_;
  bool continue_sent_ = false;
  bool malformed_ = false;  // the last failure was the body's own
};

class Http1Connection final : private WriteProgress {
 public:
  Http1Connection(tcp::socket socket, beast::flat_buffer buffer, Peer peer,
                  const ServeContext& context)
      : socket_(std::move(socket)),
        buffer_(std::move(buffer)),
        peer_(std::move(peer)),
        context_(context),
        body_budget_(context.bodies, peer_.address, peer_.place),
        answers_(context.answers, peer_.address, peer_.place),
        deadline_(socket_.get_executor()),
        client_gone_(socket_.get_executor()) {
    buffer_.reserve(kReadSize);
  }
  ~Http1Connection() { *alive_ = false; }
  Http1Connection(const Http1Connection&) = delete;
  Http1Connection& operator=(const Http1Connection&) = delete;

  // The serve loop and the limits watch each end the other explicitly (a stopped deadline,
  // a cancelled read), so that neither relies on the race's cancellation reaching the
  // other at the right moment.
  asio::awaitable<void> run(ConnectionDeadline::Clock::time_point head_deadline) {
    deadline_.expire_at(head_deadline);
    co_await (serve_requests() || watch_limits());
    co_await close();
  }

 private:
  friend class Http1Body;

  enum class Phase { Idle, Head, Answer, Done };

  // The wait for the read-ahead in flight to complete, an operation to await (giving its
  // error code); its bytes are then in buffer_.
  auto join_read_ahead() {
    ReadAhead* read = read_ahead_;
    return asio::async_initiate<decltype(kAwaitTuple), void(boost::system::error_code)>(
        [read](auto handler) { read->joiner.emplace(std::move(handler)); }, kAwaitTuple);
  }

  // Reads each request head and serves the request, until the connection is to end. The
  // head is read here rather than in a coroutine of its own, which a request would pay for.
  asio::awaitable<void> serve_requests() {
    // (No co_await inside && or ||: g++ 12 miscompiles it.)
    phase_ = Phase::Head;
    start_head();
    for (;;) {
      if (buffer_.size() > 0) {
        const HeadProgress progress = parse_head();
        if (progress.refusal) {
          co_await refuse(progress.refusal->status, progress.refusal->why);
          break;
        }
        if (progress.complete) {
          phase_ = Phase::Answer;
          deadline_.lift();
          const bool keep_open = co_await serve_request();
          if (!keep_open || context_.shutdown.is_set()) break;
          phase_ = Phase::Idle;
          deadline_.expire_after(context_.limits.idle_timeout);
          start_head();
          continue;
        }
      }
      // More bytes of the client into buffer_: those of the read-ahead in flight when there
      // is one, else of a read of its own.
      boost::system::error_code ec;
      if (read_ahead_) {
        std::tie(ec) = co_await join_read_ahead();
      } else {
        std::size_t bytes = 0;
        std::tie(ec, bytes) =
            co_await socket_.async_read_some(buffer_.prepare(kReadSize), kAwaitTuple);
        buffer_.commit(bytes);
      }
      if (ec) break;  // the client left (a head cut short included)
    }
    phase_ = Phase::Done;
    deadline_.stop();
  }

  // Ends the connection when the server shuts down or the client keeps it waiting too
  // long, but only between answers: an answer in progress finishes first (and the serve
  // loop then stops by itself on shutdown). While an answer is made, the deadline is the
  // request body's during a wait for its bytes and the send time-out during a wait for
  // room in the socket; its passing is answer_deadline_passed's to handle.
  asio::awaitable<void> watch_limits() {
    bool passed = false;
    for (;;) {
      const auto why = co_await (context_.shutdown.wait() || deadline_.passed());
      passed = why.index() == 1;
      if (!passed || phase_ != Phase::Answer) break;
      answer_deadline_passed();
    }
    // On shutdown, the serve loop ends after the answer in progress and stops the
    // deadline; the request's body, or the sending of its answer, may still time out
    // meanwhile.
    while (phase_ == Phase::Answer) {
      co_await deadline_.passed();
      if (phase_ == Phase::Answer) answer_deadline_passed();
    }
    if (passed && phase_ != Phase::Done) {
      log::debug(kHttp1LogTarget, "closing an idle connection from {}", peer_.address);
    }
    // Ends a head read in progress.
    boost::system::error_code ec;
    socket_.cancel(ec);
  }

  // A new parser for the next request head.
  void start_head() {
    ++request_serial_;
    body_room_taken_ = false;
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(boost::none);  // the body is read past the parser or with its own limit
    body_left_.reset();
    body_deadline_.reset();
  }

  // Around each wait for bytes of the request body: the connection's deadline is the
  // body's while the wait lasts, and lifted again while the service works.
  void begin_body_wait() {
    if (!body_deadline_)
      body_deadline_.emplace(context_.limits.body_timeout, BodyDeadline::Clock::now());
    body_waiting_ = true;
    deadline_.expire_at(body_deadline_->deadline());
  }
  void end_body_wait(std::size_t received) {
    body_waiting_ = false;
    deadline_.lift();
    if (received > 0) body_deadline_->note_received(received, BodyDeadline::Clock::now());
  }

  // The deadline passed while an answer was made. During a wait for the request body,
  // the body came too slowly: the wait ends (its reader fails), and so does the request,
  // with 408 (serve_request). During a wait for the client to take the answer's bytes,
  // the client took none for the send time-out, unless it acknowledged some that the
  // socket held: the answer ends, and the connection with it (close). Nothing happens
  // when no wait is in progress: the bytes came, or went, just in time.
  void answer_deadline_passed() {
    if (send_waiting_ && intake_.took_more()) {
      deadline_.expire_after(context_.limits.send_timeout);
      return;
    }
    deadline_.lift();
    if (send_waiting_) {
      send_timed_out_ = true;
    } else if (body_waiting_) {
      body_timed_out_ = true;
    } else {
      return;
    }
    boost::system::error_code ec;
    socket_.cancel(ec);
  }

  // The body budget took the room of the request body in progress back for another
  // request: a read of it in progress ends (its reader fails), and so does the request,
  // with 408 and the connection closed (serve_request). Nothing happens when the request
  // it was meant for is over.
  void body_room_taken(std::uint64_t serial) {
    if (serial != request_serial_ || phase_ != Phase::Answer) return;
    body_room_taken_ = true;
    if (!body_waiting_) return;
    boost::system::error_code ec;
    socket_.cancel(ec);
  }

  // The room of the request body in progress in the server's body budget.
  BodyRoom open_body_room() {
    return body_budget_.open_body(socket_.get_executor(),
                                  [this, alive = alive_, serial = request_serial_] {
                                    if (*alive) body_room_taken(serial);
                                  });
  }

  // Around each wait for room in the socket for an answer's bytes: the connection's
  // deadline is the send time-out while the wait lasts, moved on by every byte the socket
  // accepts, and lifted again afterwards.
  void begin_send_wait() {
    send_waiting_ = true;
    deadline_.expire_after(context_.limits.send_timeout);
    intake_.restart();
  }
  void accepted(std::size_t written) override {
    deadline_.expire_at(ConnectionDeadline::Clock::now() + context_.limits.send_timeout);
    intake_.restart();
    delivery_.accepted(written);
    credit_answer();
  }
  void end_send_wait() {
    send_waiting_ = false;
    deadline_.lift();
  }

  // Sends pieces of the answer under the send time-out. What the socket takes at once
  // goes out in this call, which sets `error` to its failure, if any; a rest that the
  // socket had no room for is left to the wait it returns, for the caller to await:
  //   if (auto rest = send(pieces, error)) error = co_await std::move(*rest);
  // Not a coroutine itself, so that a write the socket takes whole (the usual case)
  // costs no coroutine frame.
  std::optional<asio::awaitable<boost::system::error_code>> send(
      std::span<const asio::const_buffer> pieces, boost::system::error_code& error) {
    const ImmediateWrite write = write_at_once(socket_, pieces);
    error = write.error;
    if (write.finished) return std::nullopt;
    return send_rest(pieces, write.sent);
  }

  // Sends `pieces` past the first `sent` bytes, which the socket took at once.
  asio::awaitable<boost::system::error_code> send_rest(std::span<const asio::const_buffer> pieces,
                                                       std::size_t sent) {
    delivery_.accepted(sent);
    credit_answer();
    begin_send_wait();
    boost::system::error_code error;
    if (answer_room_) {
      // The answer counts in the answer budget, which judges it by what its client takes:
      // the client is credited as it reads, between the socket's acceptances too.
      const auto written = co_await (write_rest(socket_, pieces, sent, *this) || credit_reads());
      error = std::get<0>(written);
    } else {
      error = co_await write_rest(socket_, pieces, sent, *this);
    }
    end_send_wait();
    if (send_timed_out_) {
      log::debug(kHttp1LogTarget, "closing the connection from {}: {}", peer_.address,
                 ConnectionLimits::kAnswerNotTaken);
      error = asio::error::timed_out;
    }
    co_return error;
  }

  // Looks at what the client takes of the counted answer while the socket has no room for
  // it; ends only when cancelled.
  asio::awaitable<void> credit_reads() {
    asio::steady_timer timer(socket_.get_executor());
    for (;;) {
      timer.expires_after(WriteDelivery::kLookEvery);
      co_await timer.async_wait(asio::use_awaitable);
      delivery_.look();
      credit_answer();
    }
  }

  // Hands what the client took of the counted answer's body since the last call over to
  // its room: the budget holds it no more, and judges the answer by it.
  void credit_answer() {
    if (!answer_room_) return;
    const std::size_t from = std::max(credited_, answer_begins_);
    credited_ = std::max(credited_, delivery_.taken());
    if (credited_ <= from) return;
    answer_room_.release(credited_ - from);
    answer_room_.delivered(credited_ - from);
  }

  struct Refusal {
    http::status status;
    std::string why;  // for the log
  };
  // What the bytes buffered so far make of the request head.
  struct HeadProgress {
    bool complete = false;           // the head is whole and acceptable
    std::optional<Refusal> refusal;  // the head is refused with this answer
  };

  // Feeds buffer_ to the head parser; REQUIRES: buffer_ is not empty.
  HeadProgress parse_head() {
    if (phase_ == Phase::Idle) {
      phase_ = Phase::Head;
      deadline_.expire_after(context_.limits.head_timeout);
    }
    boost::system::error_code ec;
    const std::size_t used = parser_->put(buffer_.data(), ec);
    if (parser_->is_header_done()) {
      const std::string_view head(static_cast<const char*>(buffer_.data().data()), used);
      const bool folded = has_folded_line(head);
      buffer_.consume(used);
      if (folded) return {.refusal = Refusal{http::status::bad_request, "a folded header line"}};
      if (!has_readable_transfer_coding(parser_->head().headers)) {
        return {.refusal = Refusal{http::status::not_implemented, "a transfer coding"}};
      }
      start_body();
      return {.complete = true, .refusal = std::nullopt};
    }
    buffer_.consume(used);
    if (ec && ec != http::error::need_more) {
      return {.refusal = Refusal{ec == http::error::header_limit
                                     ? http::status::request_header_fields_too_large
                                     : http::status::bad_request,
                                 ec.message()}};
    }
    return {};
  }

  // Answers a refused head; the connection then ends.
  asio::awaitable<void> refuse(http::status status, std::string_view why) {
    log::debug(kHttp1LogTarget, "bad request head from {}: {}", peer_.address, why);
    Response refusal = empty_response(static_cast<std::uint16_t>(status));
    const std::string head = answer_head(11, refusal, Framing::Length, 0, false);
    co_await eager_write(socket_, asio::buffer(head));
    body_unread_ = true;  // whatever follows the head is not read
  }

  void start_body() {
    if (parser_->is_done()) return;
    // A length-delimited body bypasses the parser; a chunked one is read through it.
    if (const auto length = parser_->content_length()) body_left_ = *length;
  }

  bool body_complete() const { return body_left_ ? *body_left_ == 0 : parser_->is_done(); }

  // Serves the request whose head was read; true when the connection stays open.
  asio::awaitable<bool> serve_request() {
    body_done_ = body_complete();
    Request request(request_head(), std::make_unique<Http1Body>(*this), client_gone_);
    watching_ = true;
    if (body_done_) watch_client();
    // The service's awaitable is awaited here, not through call_service's coroutine.
    Response response;
    try {
      response = checked_answer(request, co_await (*context_.service)(request));
    } catch (const std::exception& e) {
      response = failed_answer(request, e.what());
    }
    request.release_body_room();
    if (body_timed_out_ || body_room_taken_) {
      if (body_timed_out_) {
        log::debug(kHttp1LogTarget, "{} {} from {}: {}", request.method(), request.target(),
                   peer_.address, BodyDeadline::kTooSlow);
      }
      response = empty_response(static_cast<std::uint16_t>(http::status::request_timeout));
    }
    body_unread_ = !body_complete();
    const bool keep_alive = parser_->wants_keep_alive() && !body_unread_ && !body_room_taken_ &&
                            !context_.shutdown.is_set() && !request.client_gone().is_set();
    const bool keep_open = co_await write_response(request, response, keep_alive);
    watching_ = false;
    // A read-ahead still in flight stays as the wait for the next request's bytes, unless
    // some are here already: then it ends, so that whoever reads the client next (the head
    // or a body reader) reads the socket itself and finds no read in flight.
    if (buffer_.size() > 0) co_await end_read_ahead();
    co_return keep_open;
  }

  RequestHead request_head() {
    RequestHead head = std::move(parser_->head());
    head.peer = peer_;
    return head;
  }

  // Once the request body has been read, reads ahead while the answer is produced, to
  // learn when the client closes or breaks the connection; bytes of a pipelined next
  // request are kept for it (up to kPipelineStash). A plain completion handler rather than
  // a task of its own, so that it costs nothing while the answer is made and can outlive
  // the answer: the next reader of the client joins it instead of cancelling it. It owns
  // its ReadAhead while in flight (a connection torn down with the read pending leaves it
  // a flag that it is gone).
  void watch_client() {
    if (read_ahead_ || !watching_ || !body_done_ || buffer_.size() >= kPipelineStash) return;
    read_ahead_ = idle_read_ahead_.get();
    const std::size_t room = std::min(kReadAheadSize, kPipelineStash - buffer_.size());
    socket_.async_read_some(asio::buffer(read_ahead_->landing.data(), room),
                            [this, alive = alive_, read = std::move(idle_read_ahead_)](
                                const boost::system::error_code& ec, std::size_t bytes) mutable {
                              if (*alive) read_ahead_done(ec, bytes, std::move(read));
                            });
  }

  void read_ahead_done(const boost::system::error_code& ec, std::size_t bytes,
                       std::unique_ptr<ReadAhead> read) {
    read_ahead_ = nullptr;
    buffer_.commit(
        asio::buffer_copy(buffer_.prepare(bytes), asio::buffer(read->landing.data(), bytes)));
    std::optional<ReadAhead::Joiner> joiner = std::exchange(read->joiner, std::nullopt);
    idle_read_ahead_ = std::move(read);
    if (joiner) {
      // The reader resumes here and may end the connection: nothing may follow.
      (*joiner)(ec);
      return;
    }
    if (!ec) {
      watch_client();
    } else if (watching_ && ec != asio::error::operation_aborted) {
      client_gone_.set();
      pull_cut_.emit(asio::cancellation_type::terminal);
    }
  }

  // The request body has been read to its end: the watch may read ahead.
  void note_body_done() {
    body_done_ = true;
    watch_client();
  }

  // Ends the read-ahead, when one is in flight, and waits for it.
  asio::awaitable<void> end_read_ahead() {
    watching_ = false;
    if (!read_ahead_) co_return;
    boost::system::error_code ec;
    socket_.cancel(ec);
    co_await join_read_ahead();
  }

  unsigned version() const { return parser_->version(); }

  // Writes the answer; true when the connection stays open. The awaitable of the writer
  // of its kind of body, without a coroutine between when nothing waits. An answer built
  // whole that is larger than a socket takes at once counts in the server's answer budget
  // until it is written, and waits for room there when there is none.
  asio::awaitable<bool> write_response(Request& request, Response& response, bool keep_alive) {
    if (auto* text = std::get_if<std::string>(&response.body)) {
      if (text->size() <= kSmallAnswer || !body_allowed(request.method(), response.status)) {
        return write_text(request, response, *text, keep_alive, AnswerRoom());
      }
      AnswerRoom room = open_answer_room();
      if (room.try_hold_whole(text->size())) {
        return write_text(request, response, *text, keep_alive, std::move(room));
      }
      return write_after_room(request, response, keep_alive, std::move(room));
    }
    return write_stream(request, response, keep_alive);
  }

  // The room of the answer to the request in progress in the server's answer budget.
  AnswerRoom open_answer_room() {
    return answers_.open_answer(socket_.get_executor(),
                                [this, alive = alive_, serial = request_serial_] {
                                  if (*alive) shed_answer(serial);
                                });
  }

  // Writes an answer built whole once the answer budget has room for it; nothing when the
  // client leaves first.
  asio::awaitable<bool> write_after_room(Request& request, Response& response, bool keep_alive,
                                         AnswerRoom room) {
    const std::size_t bytes = std::get<std::string>(response.body).size();
    const auto waited = co_await room.hold_whole(bytes, request.client_gone());
    if (waited == AnswerRoom::Wait::Gone) co_return false;
    if (waited == AnswerRoom::Wait::Refused) {
      log::debug(kHttp1LogTarget, "refusing an answer of {} bytes to {}: {}", bytes, peer_.address,
                 kTooManyAnswers);
      response = text_response(503, std::string(kTooManyAnswers));
      room = AnswerRoom();
    }
    co_return co_await write_text(request, response, std::get<std::string>(response.body),
                                  keep_alive, std::move(room));
  }

  // The answer budget took the room of the answer to request `serial` back: when that answer
  // waits for the client to take its bytes, it ends, and the connection with it, as when its
  // send time-out passes.
  void shed_answer(std::uint64_t serial) {
    if (serial != request_serial_ || !send_waiting_) return;
    send_timed_out_ = true;
    boost::system::error_code ec;
    socket_.cancel(ec);
  }

  // `room`: where the body of `text` counts in the answer budget until the client takes it
  // (empty when it does not count).
  asio::awaitable<bool> write_text(const Request& request, const Response& response,
                                   const std::string& text, bool keep_alive, AnswerRoom room) {
    const bool with_body = body_allowed(request.method(), response.status);
    std::optional<std::uint64_t> length;
    // A HEAD answer announces the length a GET would get.
    if (with_body || (request.method() == "HEAD" && body_allowed("GET", response.status))) {
      length = text.size();
    }
    const std::string head = answer_head(version(), response, Framing::Length, length, keep_alive);
    const std::string_view body = with_body ? std::string_view(text) : std::string_view();
    const std::array<asio::const_buffer, 2> pieces{asio::buffer(head), asio::buffer(body)};
    if (room) {
      answer_room_ = std::move(room);
      answer_begins_ = head.size();
      credited_ = 0;
      delivery_.begin(head.size() + body.size());
    }
    boost::system::error_code error;
    if (auto rest = send(pieces, error)) error = co_await std::move(*rest);
    answer_room_ = AnswerRoom();  // what is left of it goes back
    co_return !error && keep_alive;
  }

  asio::awaitable<bool> write_stream(Request& request, Response& response, bool keep_alive) {
    auto owned = std::move(std::get<std::unique_ptr<BodyStream>>(response.body));
    const auto declared = declared_content_length(response.headers);
    if (!body_allowed(request.method(), response.status)) {
      owned.reset();
      const std::string head =
          answer_head(version(), response, Framing::Length, declared, keep_alive);
      const std::array<asio::const_buffer, 1> pieces{asio::buffer(head)};
      boost::system::error_code error;
      if (auto rest = send(pieces, error)) error = co_await std::move(*rest);
      co_return !error && keep_alive;
    }
    BodyStream& stream = *owned;
    const Framing framing = declared          ? Framing::Length
                            : version() >= 11 ? Framing::Chunked
                                              : Framing::Close;
    // Without a length or chunks (an HTTP/1.0 client) the end of the body is the close.
    keep_alive = keep_alive && framing != Framing::Close;
    std::string head = answer_head(version(), response, framing, declared, keep_alive);
    // Bytes already at hand go out with the head, in one write.
    std::string ready = stream.take_ready();
    std::uint64_t sent = 0;
    for (;;) {
      if (!ready.empty()) {
        sent += ready.size();
        if (declared && sent > *declared) {
          log::warn(kHttp1LogTarget, "{} {}: the answer is longer than its content-length",
                    request.method(), request.target());
          co_return false;
        }
      }
      // An end already known goes out with the last piece, in the same write.
      std::optional<Pulled> after;
      if (framing == Framing::Chunked && !ready.empty()) after = pull_ready(stream);
      const bool last = after && std::holds_alternative<PulledEnd>(*after);
      const FramedPiece piece(head, ready, framing, last);
      if (!piece.buffers().empty()) {
        boost::system::error_code error;
        if (auto rest = send(piece.buffers(), error)) error = co_await std::move(*rest);
        if (error) co_return false;
      }
      head.clear();
      if (!after) after = pull_at_once(stream, request.client_gone());
      Pulled pulled = PulledEnd{};
      if (after) {
        pulled = std::move(*after);
      } else {
        pulled = co_await pull_chunk(stream, request.client_gone(), pull_cut_.slot());
      }
      if (auto* chunk = std::get_if<PulledChunk>(&pulled)) {
        ready = std::move(chunk->bytes);
        continue;
      }
      if (std::holds_alternative<PulledEnd>(pulled)) {
        if (declared && sent != *declared) {
          log::warn(kHttp1LogTarget, "{} {}: the answer is shorter than its content-length",
                    request.method(), request.target());
          co_return false;
        }
        if (framing == Framing::Chunked && !last) {
          const std::array<asio::const_buffer, 1> pieces{asio::buffer(kLastChunk)};
          boost::system::error_code error;
          if (auto rest = send(pieces, error)) error = co_await std::move(*rest);
          if (error) co_return false;
        }
        co_return keep_alive;
      }
      if (auto* failure = std::get_if<PulledFailure>(&pulled)) {
        log::debug(kHttp1LogTarget, "{} {}: answer aborted: {}", request.method(), request.target(),
                   failure->reason);
      }
      co_return false;
    }
  }

  // Ends the connection: stops sending, drains what the client may still be sending of
  // an unread body (briefly), then closes.
  asio::awaitable<void> close() {
    co_await end_read_ahead();
    boost::system::error_code ec;
    if (send_timed_out_) {
      // A client that takes nothing would leave the unsent answer in the system's
      // buffers for minutes after an orderly close: a reset drops it at once.
      socket_.set_option(asio::socket_base::linger(true, 0), ec);
      socket_.close(ec);
      co_return;
    }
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
      const auto [ec, bytes] = co_await socket_.async_read_some(asio::buffer(sink), kAwaitTuple);
      if (ec) break;
      drained += bytes;
    }
  }

  tcp::socket socket_;
  beast::flat_buffer buffer_;
  Peer peer_;
  const ServeContext& context_;
  ConnectionBodyBudget body_budget_;
  ConnectionAnswers answers_;
  ConnectionDeadline deadline_;
  Phase phase_ = Phase::Head;
  std::optional<BodyDeadline> body_deadline_;  // from the first wait for the request body
  bool body_waiting_ = false;                  // a wait for body bytes is in progress
  // The body's deadline passed during a wait: the request ends, the connection with it.
  bool body_timed_out_ = false;
  // The body budget took the body's room back: the request ends, the connection with it.
  bool body_room_taken_ = false;
  std::uint64_t request_serial_ = 0;  // counts the requests of the connection
  bool send_waiting_ = false;         // an answer's bytes wait for room in the socket
  // The client took none of the answer's bytes for the send time-out: the answer ends,
  // the connection with it.
  bool send_timed_out_ = false;
  ClientIntake intake_{static_cast<std::intptr_t>(socket_.native_handle())};
  // The room of the answer being written while it counts in the answer budget; where its
  // body begins in the write, what the client took of the write (delivery_), and how much of
  // that the room has been told of.
  AnswerRoom answer_room_;
  std::size_t answer_begins_ = 0;
  WriteDelivery delivery_{static_cast<std::intptr_t>(socket_.native_handle())};
  std::size_t credited_ = 0;
  // The answer to the request in progress is being made: the client is watched.
  bool watching_ = false;
  // Set when the client has gone; once set, the connection ends after the answer.
  OneShotEvent client_gone_;
  bool body_done_ = false;  // the request body has been read to its end
  // Here while no read-ahead is in flight, else owned by its completion handler (and
  // read_ahead_ points to it then).
  std::unique_ptr<ReadAhead> idle_read_ahead_{new ReadAhead};  // landing left unfilled
  ReadAhead* read_ahead_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // false once destroyed
  asio::cancellation_signal pull_cut_;  // cancels a pull of the answer when the client leaves
  std::optional<Http1RequestParser> parser_;
  // Bytes of a length-delimited request body still to read; none for a chunked body.
  std::optional<std::uint64_t> body_left_;
  bool body_unread_ = false;  // the last answer went out before its request body was read
};

std::optional<std::uint64_t> Http1Body::declared_length() const {
  const auto length = connection_.parser_->content_length();
  return length ? std::optional<std::uint64_t>(*length) : std::nullopt;
}

asio::awaitable<std::expected<std::size_t, std::string>> Http1Body::read_some(std::string& out,
                                                                              std::size_t max) {
  if (connection_.body_complete()) co_return 0;
  if (!continue_sent_ && connection_.parser_->expects_continue()) {
    continue_sent_ = true;
    if (const auto ec = co_await eager_write(connection_.socket_, asio::buffer(kContinue))) {
      co_return std::unexpected(ec.message());
    }
  }
  if (const auto ended = ended_by_the_connection()) co_return std::unexpected(*ended);
  connection_.begin_body_wait();
  std::expected<std::size_t, std::string> got;
  if (connection_.body_left_) {
    got = co_await read_sized(out, max);
  } else {
    got = co_await read_chunked(out, max);
  }
  connection_.end_body_wait(arrived(got.value_or(0)));
  if (const auto ended = ended_by_the_connection()) co_return std::unexpected(*ended);
  if (got && connection_.body_complete()) connection_.note_body_done();
  co_return got;
}

std::optional<std::expected<std::size_t, std::string>> Http1Body::read_at_once(std::string& out,
                                                                               std::size_t max) {
  if (connection_.body_complete()) return 0;
  // A client that waits for "100 Continue" gets it from read_some first.
  if (!continue_sent_ && connection_.parser_->expects_continue()) return std::nullopt;
  if (!connection_.body_left_ || connection_.buffer_.size() == 0) return std::nullopt;
  const std::size_t taken = arrived(take_buffered(out, max));
  if (connection_.body_complete()) connection_.note_body_done();
  return taken;
}

std::optional<std::string> Http1Body::ended_by_the_connection() const {
  if (connection_.body_timed_out_) return std::string(BodyDeadline::kTooSlow);
  if (connection_.body_room_taken_) return std::string(kBodyRoomTaken);
  return std::nullopt;
}

BodyError::Kind Http1Body::failure_kind() const {
  if (malformed_) return BodyError::Kind::Malformed;
  if (connection_.body_timed_out_ || connection_.body_room_taken_) return BodyError::Kind::TooSlow;
  return BodyError::Kind::Read;
}

BodyRoom* Http1Body::room() {
  if (!room_) room_ = connection_.open_body_room();
  return &room_;
}

void Http1Body::paused(std::chrono::steady_clock::duration waited) {
  if (connection_.body_deadline_) connection_.body_deadline_->pause(waited);
}

std::size_t Http1Body::take_buffered(std::string& out, std::size_t max) {
  std::uint64_t& left = *connection_.body_left_;
  beast::flat_buffer& buffer = connection_.buffer_;
  const std::size_t taken = static_cast<std::size_t>(
      std::min<std::uint64_t>({max, left, static_cast<std::uint64_t>(buffer.size())}));
  out.append(static_cast<const char*>(buffer.data().data()), taken);
  buffer.consume(taken);
  left -= taken;
  return taken;
}

asio::awaitable<std::expected<std::size_t, std::string>> Http1Body::read_sized(std::string& out,
                                                                               std::size_t max) {
  if (connection_.buffer_.size() > 0) co_return take_buffered(out, max);
  std::uint64_t& left = *connection_.body_left_;
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(max, left));
  const std::size_t start = out.size();
  char* room = grow_uninitialized(out, wanted);
  const auto [ec, bytes] =
      co_await connection_.socket_.async_read_some(asio::buffer(room, wanted), kAwaitTuple);
  out.resize(start + bytes);
  left -= bytes;
  if (ec == asio::error::eof) {
    // The client's sending ended inside the body.
    malformed_ = true;
    co_return std::unexpected(http::make_error_code(http::error::partial_message).message());
  }
  if (ec) co_return std::unexpected(ec.message());
  co_return bytes;
}

asio::awaitable<std::expected<std::size_t, std::string>> Http1Body::read_chunked(std::string& out,
                                                                                 std::size_t max) {
  Http1RequestParser& parser = *connection_.parser_;
  max = std::min(max, kReadSize);  // `out` grows by no more than one read can fill
  const std::size_t start = out.size();
  char* room = grow_uninitialized(out, max);
  std::size_t got = 0;
  // A read can end on chunk framing alone: go on until bytes or the end arrive.
  while (got == 0 && !parser.is_done()) {
    parser.give_body_room(room, max);
    auto [ec, bytes] = co_await http::async_read_some(connection_.socket_, connection_.buffer_,
                                                      parser, kAwaitTuple);
    got = max - parser.body_room_left();
    if (ec && ec != http::error::need_buffer) {
      out.resize(start);
      // The parser's errors are the body's (an end inside it included); the others are
      // the socket's.
      malformed_ = ec.category() == http::make_error_code(http::error::bad_chunk).category();
      co_return std::unexpected(malformed_ ? framing_fault(ec) : ec.message());
    }
  }
  out.resize(start + got);
  co_return got;
}

std::string Http1Body::framing_fault(const boost::system::error_code& ec) const {
  if (ec == http::error::partial_message) return ec.message();
  const beast::flat_buffer& buffer = connection_.buffer_;
  const std::string_view stopped_at(static_cast<const char*>(buffer.data().data()),
                                    std::min(buffer.size(), kQuotedFramingBytes));
  return ec.message() + " at " + util::debug_quoted(stopped_at);
}

}  // namespace

asio::awaitable<void> serve_http1(tcp::socket socket, beast::flat_buffer buffer, Peer peer,
                                  const ServeContext& context,
                                  std::chrono::steady_clock::time_point head_deadline) {
  Http1Connection connection(std::move(socket), std::move(buffer), std::move(peer), context);
  co_await connection.run(head_deadline);
}

}  // namespace tesmari::net
