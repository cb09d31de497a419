#include "net/http2_connection.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "net/answer_budget.hpp"
#include "net/body_deadline.hpp"
#include "net/client_intake.hpp"
#include "net/write_delivery.hpp"
#include "util/log.hpp"

namespace tesmari::net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kHttp2LogTarget = "tesmari::net::http2";

constexpr std::uint32_t kMaxConcurrentStreams = 100;
// What a stream's client may send of a request body before the server gives it room in the
// body budget: enough for most chats at once, and taken from the budget as the stream opens
// (until the client takes the server's settings, the protocol's default window, which is
// taken instead). Further window is opened only as room is taken, so the bytes a stream
// holds unread are always room already taken.
constexpr std::uint32_t kStreamWindow = BodyBudget::kFirstWindow;
// Connection-level window, granted back as data arrives: each stream is bounded by its own
// window, which is room taken in the body budget, so the connection's adds no bound of its
// own and only costs round trips on a slow link.
constexpr std::int32_t kConnectionWindow = 1 << 30;
constexpr std::size_t kHeaderListLimit = 64 * 1024;
// Answer bytes a stream may hold before its producer waits for the client to take them.
constexpr std::size_t kStreamOutputCap = 256 * 1024;
constexpr std::size_t kWriteBatch = 64 * 1024;
constexpr std::size_t kReadBuffer = 64 * 1024;

// Wakes the coroutines that wait on the connection's executor; they re-check their own
// condition. A notification while nobody waits costs nothing: a waiter looks at its
// condition before it waits again.
class Wakeup {
 public:
  using Clock = asio::steady_timer::clock_type;

  explicit Wakeup(const asio::any_io_executor& executor)
      : timer_(executor, Clock::time_point::max()) {}

  void notify() {
    if (waiting_ == 0) return;
    waiting_ = 0;
    timer_.cancel();
  }

  // Waits for a notification, or until `until` passes. The waiters share one expiry,
  // which a wait with another one moves: REQUIRES: no other waiter gives another `until`.
  asio::awaitable<void> wait(Clock::time_point until = Clock::time_point::max()) {
    ++waiting_;
    if (timer_.expiry() != until) timer_.expires_at(until);
    const auto [ec] = co_await timer_.async_wait(kUseTuple);
    if (!ec && waiting_ > 0) --waiting_;  // expired: no notification counted this wait out
    // A notification aborts the timer's wait too; only our own cancellation ends here.
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
  }

 private:
  asio::steady_timer timer_;
  std::size_t waiting_ = 0;  // waits begun since the last notification
};

// One request stream. Touched only on the connection's executor.
struct Stream {
  Stream(std::int32_t stream_id, const asio::any_io_executor& executor, const Peer& peer)
      : id(stream_id), gone(executor), changed(executor) {
    head.version = HttpVersion::Http2;
    head.peer = peer;
  }

  std::size_t pending_out() const { return out.size() - out_offset; }

  const std::int32_t id;
  RequestHead head;
  std::vector<std::string> cookies;
  std::size_t header_bytes = 0;
  OneShotEvent gone;
  asio::cancellation_signal pull_cut;  // emitted with `gone`: cancels a pull of the answer
  // Body bytes arrived or ended, answer bytes taken, the answer's end sent, the stream
  // closed. Only the stream's handler waits on it, one wait at a time.
  Wakeup changed;

  // Request body received but not yet read by the handler, and the room the stream takes in
  // the body budget from its HEADERS to its handler's end: its cost, and its body's bytes.
  std::string in;
  BodyRoom room;
  bool has_body = false;
  // Of the room its body was given as it opened, what the client may no longer send once it
  // takes the server's settings (its window shrinks to kStreamWindow then).
  std::size_t unsettled_window = 0;
  std::size_t unnoted = 0;  // arrived in the read in progress, noted in the room once it ends
  bool in_ended = false;
  std::optional<BodyDeadline> in_deadline;  // from the handler's first wait for the body
  // The body came too slowly: its deadline passed, or its room was taken back.
  bool too_slow = false;
  bool discarding = false;  // the handler is done: further body bytes are dropped

  // Answer body handed over by the handler but not yet taken by nghttp2, and its room in the
  // answer budget (from the handler's answer).
  std::string out;
  AnswerRoom answer;
  std::size_t out_offset = 0;
  std::uint64_t out_taken = 0;  // answer bytes taken by nghttp2, in all
  // out_taken at the last look of watch_limits, once the handler is done
  std::optional<std::uint64_t> out_taken_seen;
  bool out_ended = false;
  bool deferred = false;  // nghttp2 waits for resume_data
  bool answered = false;  // the answer's END_STREAM went out
  bool closed = false;
  bool released = false;  // the handler is done
};

enum class Payload { None, Full, Streamed };

class Http2Connection : public std::enable_shared_from_this<Http2Connection> {
 public:
  Http2Connection(tcp::socket socket, beast::flat_buffer buffer, Peer peer,
                  const ServeContext& context)
      : socket_(std::move(socket)),
        executor_(socket_.get_executor()),
        initial_(std::move(buffer)),
        peer_(std::move(peer)),
        context_(context),
        body_budget_(context.bodies, peer_.address, peer_.place),
        write_wakeup_(executor_),
        handlers_changed_(executor_),
        answers_(context.answers, peer_.address, peer_.place),
        idle_timer_(executor_),
        delivery_timer_(executor_) {}

  ~Http2Connection() {
    if (session_) nghttp2_session_del(session_);
  }

  Http2Connection(const Http2Connection&) = delete;
  Http2Connection& operator=(const Http2Connection&) = delete;

  asio::awaitable<void> run(std::chrono::steady_clock::time_point head_deadline);

  asio::awaitable<std::expected<std::size_t, std::string>> read_body(Stream& stream,
                                                                     std::string& out,
                                                                     std::size_t max);
  // Lets the client send `bytes` more of the stream's body, for which room was taken.
  void open_window(Stream& stream, std::size_t bytes);

 private:
  using Clock = std::chrono::steady_clock;

  // How an answer's body ends.
  enum class AnswerEnd { Complete, Failed, ClientLeft };
  // What became of an answer that the client took none of for the send time-out.
  enum class UnreadAnswer { Waits, StreamReset, ConnectionEnded };

  bool start_session();
  bool feed(const std::uint8_t* data, std::size_t size);
  void start_streams();
  // Tells the writer that nghttp2 may have frames to send.
  void kick() {
    ++kicks_;
    write_wakeup_.notify();
  }
  void resume(Stream& stream);
  asio::awaitable<void> read_loop();
  // Appends the frames nghttp2 has ready to `batch`, up to kWriteBatch bytes, noting where
  // each stream's answer bytes are in it; false on a session failure.
  bool gather(std::vector<std::uint8_t>& batch);
  // Tells each stream's answer room what the client took of its bytes in the write in
  // progress (delivery_) since the last call.
  void credit_delivered();
  // Looks at the client's intake again soon, while a write waits and answers are held.
  void look_at_delivery_soon();
  asio::awaitable<void> write_loop();
  asio::awaitable<void> goaway_on_shutdown();
  asio::awaitable<void> watch_limits(std::chrono::steady_clock::time_point head_deadline);
  bool idle() const { return streams_.empty() && active_handlers_ == 0; }
  void note_streams_changed() {
    if (idle()) idle_since_ = std::chrono::steady_clock::now();
  }

  static asio::awaitable<void> serve_stream(std::shared_ptr<Http2Connection> self,
                                            std::shared_ptr<Stream> stream);
  asio::awaitable<void> answer(std::shared_ptr<Stream> stream);
  bool submit_answer(Stream& stream, const Response& response,
                     std::optional<std::uint64_t> content_length, Payload payload,
                     std::string first_bytes);
  asio::awaitable<bool> push(Stream& stream, std::string bytes);
  asio::awaitable<void> end_answer(Stream& stream, AnswerEnd how);
  // Waits until `done(stream)` while the client is to take the stream's answer; when it
  // takes none of it for the send time-out, act_on_unread_answer decides. True once `done`;
  // false when the stream is over.
  template <typename Done>
  asio::awaitable<bool> wait_for_client(Stream& stream, Done done);
  // For an answer the client took none of for the send time-out: the stream is reset if
  // its window (or the connection's) is closed, the connection ends if its writer is stuck
  // too, and the answer waits on otherwise (its turn comes after other streams' bytes, to
  // a slow reader).
  UnreadAnswer act_on_unread_answer(Stream& stream);
  // Whether the connection's writer has waited for the send time-out, or at most twice
  // that, with the client taking none of its bytes.
  bool writer_stuck();
  // Resets the stream (RST_STREAM with CANCEL) for `why`, which goes to the log.
  void reset_stream(Stream& stream, std::string_view why);
  void end_stuck_connection();
  // The answers whose handlers are done, whose last bytes or end wait for the client:
  // act_on_unread_answer decides for those it took none of since the last look. False once
  // the connection ended.
  bool look_at_unread_answers();
  void release(Stream& stream);
  // The room of a stream, whose cost and first window (when it has a body) are taken as it
  // opens; false when they do not fit, and the stream is to be refused.
  bool open_stream_room(const std::shared_ptr<Stream>& stream, bool with_body);
  // The client took the server's settings: the first windows of the streams it opened before
  // shrank to kStreamWindow, and the room they took past it comes back.
  void settle_first_windows();
  // The body budget took the stream's room back for another request: the stream is reset.
  void body_room_taken(Stream& stream);
  // The answer budget took the room of the stream's answer back: the stream is reset when its
  // answer has bytes the client has not taken.
  void shed_answer(Stream& stream);
  // Drops what a stream's answer holds that the client has not taken.
  void drop_answer(Stream& stream);
  // Waits for room for the answer a handler built whole, which did not fit at once: false
  // when the stream closed meanwhile (nothing is to be sent); true when it is held, or
  // replaced by its refusal when the client takes nothing.
  asio::awaitable<bool> held_or_refused(Stream& stream, Response& response);
  // Whether a stream's handler may start: the connection has room for its answer (one that
  // waits for room holds no other stream back).
  bool answers_have_room() const { return !answers_.full(); }

  Stream* find(std::int32_t id) {
    const auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
  }

  // nghttp2 callbacks: they only record what happened; the session is driven again
  // after mem_recv/mem_send return.
  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
                       std::uint8_t flags, void* user);
  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int on_data_chunk_recv(nghttp2_session*, std::uint8_t flags, std::int32_t stream_id,
                                const std::uint8_t* data, std::size_t length, void* user);
  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code,
                             void* user);
  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static ssize_t read_answer(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buffer,
                             std::size_t length, std::uint32_t* flags, nghttp2_data_source* source,
                             void* user);

  tcp::socket socket_;
  asio::any_io_executor executor_;
  beast::flat_buffer initial_;
  Peer peer_;
  const ServeContext& context_;
  ConnectionBodyBudget body_budget_;
  nghttp2_session* session_ = nullptr;
  Wakeup write_wakeup_;
  std::uint64_t kicks_ = 0;
  Wakeup handlers_changed_;
  std::map<std::int32_t, std::shared_ptr<Stream>> streams_;  // open in nghttp2
  std::vector<std::shared_ptr<Stream>> starting_;            // heads complete, no handler yet
  // Streams whose handlers wait to start until the connection has room for their answers
  // (answers_have_room), in the order they came.
  std::vector<std::shared_ptr<Stream>> held_back_;
  ConnectionAnswers answers_;
  std::size_t unconsumed_connection_ = 0;
  std::vector<std::pair<std::int32_t, std::size_t>> discarded_;  // stream bytes to grant back
  // Streams whose body bytes arrived in the read in progress: their rooms learn of them
  // once per read rather than once per frame.
  std::vector<std::shared_ptr<Stream>> arrivals_;
  std::size_t active_handlers_ = 0;
  bool closed_ = false;
  bool settings_received_ = false;  // the client's first SETTINGS arrived
  bool settings_acknowledged_ = false;  // the client took the server's SETTINGS
  bool writing_ = false;            // the writer waits for a write to complete
  std::uint64_t write_steps_ = 0;   // writes begun and steps of them completed
  // What writer_stuck saw first of the step in progress: the step, and when.
  std::optional<std::uint64_t> stuck_step_;
  Clock::time_point stuck_since_;
  ClientIntake intake_{static_cast<std::intptr_t>(socket_.native_handle())};  // since then
  std::chrono::steady_clock::time_point idle_since_ = std::chrono::steady_clock::now();
  asio::steady_timer idle_timer_;
  // What the client took of the write in progress, and where each stream's answer bytes are
  // in it: each DATA frame's end in the batch and its payload, and how much of that its
  // stream's room has been told of.
  WriteDelivery delivery_{static_cast<std::intptr_t>(socket_.native_handle())};
  struct SentAnswer {
    std::shared_ptr<Stream> stream;
    std::size_t end = 0;
    std::size_t payload = 0;
    std::size_t credited = 0;
  };
  std::vector<SentAnswer> sent_answers_;
  std::size_t next_credited_ = 0;    // the first of them not told of in full
  std::size_t credited_beyond_ = 0;  // of delivery_.beyond()
  std::size_t credited_ahead_ = 0;   // of the bytes of writes to come
  // The answer bytes nghttp2 took in the mem_send call in progress, and of which stream.
  std::int32_t pulled_stream_ = 0;
  std::size_t pulled_bytes_ = 0;
  asio::steady_timer delivery_timer_;
  bool delivery_look_armed_ = false;
};

// The body of one HTTP/2 request, read from its stream's buffer.
class Http2Body final : public BodySource {
 public:
  Http2Body(std::shared_ptr<Http2Connection> connection, std::shared_ptr<Stream> stream)
      : connection_(std::move(connection)),
        stream_(std::move(stream)),
        declared_(declared_content_length(stream_->head.headers)) {}

  std::optional<std::uint64_t> declared_length() const override { return declared_; }

  asio::awaitable<std::expected<std::size_t, std::string>> read_some(std::string& out,
                                                                     std::size_t max) override {
    co_return co_await connection_->read_body(*stream_, out, max);
  }

  BodyError::Kind failure_kind() const override {
    return stream_->too_slow ? BodyError::Kind::TooSlow : BodyError::Kind::Read;
  }
  BodyRoom* room() override { return stream_->has_body ? &stream_->room : nullptr; }
  void release_room() override { stream_->room.drop_bytes(); }
  void open(std::size_t bytes) override { connection_->open_window(*stream_, bytes); }
  void paused(std::chrono::steady_clock::duration waited) override {
    if (stream_->in_deadline) stream_->in_deadline->pause(waited);
  }

 private:
  std::shared_ptr<Http2Connection> connection_;
  std::shared_ptr<Stream> stream_;
  std::optional<std::uint64_t> declared_;
};

bool Http2Connection::start_session() {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks,
                                                          &Http2Connection::on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &Http2Connection::on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Http2Connection::on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks,
                                                            &Http2Connection::on_data_chunk_recv);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks,
                                                         &Http2Connection::on_stream_close);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &Http2Connection::on_frame_send);
  nghttp2_option* option = nullptr;
  if (nghttp2_option_new(&option) != 0) {
    nghttp2_session_callbacks_del(callbacks);
    return false;
  }
  // Window updates follow what the handlers have read (flow control for uploads).
  nghttp2_option_set_no_auto_window_update(option, 1);
  const int created = nghttp2_session_server_new2(&session_, callbacks, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (created != 0) return false;
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kHeaderListLimit},
  };
  return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) == 0 &&
         nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow) ==
             0;
}

asio::awaitable<void> Http2Connection::run(std::chrono::steady_clock::time_point head_deadline) {
  if (start_session()) {
    const auto preface = initial_.data();
    if (feed(static_cast<const std::uint8_t*>(preface.data()), preface.size())) {
      co_await (read_loop() || write_loop() || goaway_on_shutdown() || watch_limits(head_deadline));
    }
  } else {
    log::error(kHttp2LogTarget, "cannot create an HTTP/2 session");
  }
  closed_ = true;
  held_back_.clear();
  for (auto& [id, stream] : streams_) {
    stream->closed = true;
    drop_answer(*stream);
    if (!stream->answered) {
      stream->gone.set();
      stream->pull_cut.emit(asio::cancellation_type::terminal);
    }
    stream->changed.notify();
  }
  streams_.clear();
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
  while (active_handlers_ > 0) co_await handlers_changed_.wait();
}

bool Http2Connection::feed(const std::uint8_t* data, std::size_t size) {
  const ssize_t consumed = nghttp2_session_mem_recv(session_, data, size);
  for (const std::shared_ptr<Stream>& stream : arrivals_) {
    stream->room.note_arrived(std::exchange(stream->unnoted, 0));
  }
  arrivals_.clear();
  if (consumed < 0) {
    log::debug(kHttp2LogTarget, "HTTP/2 error from {}: {}", peer_.address,
               nghttp2_strerror(static_cast<int>(consumed)));
    return false;
  }
  if (unconsumed_connection_ > 0) {
    nghttp2_session_consume_connection(session_, unconsumed_connection_);
    unconsumed_connection_ = 0;
  }
  for (const auto& [id, length] : discarded_) nghttp2_session_consume_stream(session_, id, length);
  discarded_.clear();
  start_streams();
  kick();
  return true;
}

void Http2Connection::start_streams() {
  // A handler starts running inside co_spawn (up to its first wait), so take the list first.
  // Streams held back go first, once the connection has room for answers again.
  std::vector<std::shared_ptr<Stream>> starting;
  if (answers_have_room()) starting = std::exchange(held_back_, {});
  starting.insert(starting.end(), std::make_move_iterator(starting_.begin()),
                  std::make_move_iterator(starting_.end()));
  starting_.clear();
  for (auto& stream : starting) {
    // Reset in the same read as its head: nobody waits for an answer, so no handler runs.
    if (stream->closed) continue;
    if (!answers_have_room()) {
      held_back_.push_back(std::move(stream));
      continue;
    }
    if (!stream->cookies.empty()) {
      std::string joined;
      for (const std::string& crumb : stream->cookies) {
        if (!joined.empty()) joined += "; ";
        joined += crumb;
      }
      stream->head.headers.append("cookie", std::move(joined));
    }
    ++active_handlers_;
    asio::co_spawn(executor_, serve_stream(shared_from_this(), stream),
                   [](std::exception_ptr error) {
                     if (error) log::error(kHttp2LogTarget, "HTTP/2 stream task failed");
                   });
  }
}

asio::awaitable<void> Http2Connection::read_loop() {
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kReadBuffer);
  for (;;) {
    const auto [ec, bytes] =
        co_await socket_.async_read_some(asio::buffer(buffer.get(), kReadBuffer), kAwaitTuple);
    if (ec) co_return;
    if (!feed(buffer.get(), bytes)) {
      // A protocol error: the writer sends GOAWAY and then ends the connection.
      nghttp2_session_terminate_session(session_, NGHTTP2_PROTOCOL_ERROR);
      kick();
      co_await wait_forever();
    }
  }
}

bool Http2Connection::gather(std::vector<std::uint8_t>& batch) {
  while (batch.size() < kWriteBatch) {
    const std::uint8_t* data = nullptr;
    const ssize_t length = nghttp2_session_mem_send(session_, &data);
    if (length < 0) {
      log::debug(kHttp2LogTarget, "HTTP/2 send error to {}: {}", peer_.address,
                 nghttp2_strerror(static_cast<int>(length)));
      return false;
    }
    if (length == 0) break;
    batch.insert(batch.end(), data, data + length);
    if (pulled_bytes_ > 0) {
      const auto it = streams_.find(pulled_stream_);
      if (it != streams_.end()) {
        sent_answers_.push_back(
            {it->second, batch.size(), std::min(pulled_bytes_, static_cast<std::size_t>(length))});
      }
      pulled_bytes_ = 0;
    }
  }
  return true;
}

void Http2Connection::credit_delivered() {
  const std::size_t taken = delivery_.taken();
  for (; next_credited_ < sent_answers_.size(); ++next_credited_) {
    SentAnswer& sent = sent_answers_[next_credited_];
    const std::size_t begins = sent.end - sent.payload;
    if (taken <= begins) return;
    const std::size_t credited = std::min(taken, sent.end) - begins;
    // What was credited ahead, past the last write, is not credited twice.
    const std::size_t ahead = std::min(credited - sent.credited, credited_ahead_);
    credited_ahead_ -= ahead;
    sent.stream->answer.delivered(credited - sent.credited - ahead);
    sent.credited = credited;
    if (taken < sent.end) return;
  }
  // The client took room past the write while the socket still waits to say so: what it
  // would take next is of the answers in the write that hold more, as they share the write.
  const std::size_t beyond = delivery_.beyond() - std::min(delivery_.beyond(), credited_beyond_);
  if (beyond == 0) return;
  credited_beyond_ += beyond;
  std::size_t shares = 0;
  for (const SentAnswer& sent : sent_answers_) {
    if (sent.stream->answer.held() > 0) shares += sent.payload;
  }
  if (shares == 0) return;
  credited_ahead_ += beyond;
  for (const SentAnswer& sent : sent_answers_) {
    if (sent.stream->answer.held() > 0) {
      sent.stream->answer.delivered(beyond * sent.payload / shares);
    }
  }
}

void Http2Connection::look_at_delivery_soon() {
  if (delivery_look_armed_) return;
  delivery_look_armed_ = true;
  delivery_timer_.expires_after(WriteDelivery::kLookEvery);
  delivery_timer_.async_wait([connection = weak_from_this()](const boost::system::error_code& ec) {
    const auto self = connection.lock();
    if (!self) return;
    self->delivery_look_armed_ = false;
    if (ec || !self->writing_ || self->closed_) return;
    self->delivery_.look();
    self->credit_delivered();
    if (self->answers_.held() > 0) self->look_at_delivery_soon();
  });
}

asio::awaitable<void> Http2Connection::write_loop() {
  std::vector<std::uint8_t> batch;
  for (;;) {
    // Frames are gathered until a turn of the executor's queue adds none: every handler
    // that was ready when the first frame came has had its turn, and one write carries
    // what they all produced.
    std::uint64_t seen = 0;
    do {
      seen = kicks_;
      if (!gather(batch)) co_return;
      if (!held_back_.empty() && answers_have_room()) start_streams();
      if (batch.empty() || batch.size() >= kWriteBatch) break;
      co_await asio::post(executor_, asio::use_awaitable);
    } while (kicks_ != seen);
    if (!batch.empty()) {
      // The completion condition sees the start of the write and each step of it.
      const auto note_progress = [this](const boost::system::error_code& ec, std::size_t written) {
        ++write_steps_;
        delivery_.accepted(written);
        credit_delivered();
        return asio::transfer_all()(ec, written);
      };
      delivery_.begin(batch.size());
      writing_ = true;
      if (answers_.held() > 0) look_at_delivery_soon();
      const auto [ec, bytes] =
          co_await asio::async_write(socket_, asio::buffer(batch), note_progress, kAwaitTuple);
      writing_ = false;
      if (ec) co_return;
      delivery_.accepted(batch.size());
      credit_delivered();
      batch.clear();
      sent_answers_.clear();
      next_credited_ = 0;
      credited_beyond_ = 0;
      continue;
    }
    if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) co_return;
    co_await write_wakeup_.wait();
  }
}

asio::awaitable<void> Http2Connection::goaway_on_shutdown() {
  co_await context_.shutdown.wait();
  nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE,
                        nghttp2_session_get_last_proc_stream_id(session_), NGHTTP2_NO_ERROR,
                        nullptr, 0);
  kick();
  co_await wait_forever();
}

asio::awaitable<void> Http2Connection::watch_limits(
    std::chrono::steady_clock::time_point head_deadline) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    // The time at which the connection would be over its limit if nothing changed; a
    // busy connection is looked at again after the shorter of the idle and send
    // time-outs, so that its unread answers are judged in time.
    Clock::time_point limit;
    if (!settings_received_) {
      limit = head_deadline;
    } else if (idle()) {
      limit = idle_since_ + context_.limits.idle_timeout;
    } else {
      if (!look_at_unread_answers()) co_return;
      limit = Clock::now() + std::min(context_.limits.idle_timeout, context_.limits.send_timeout);
    }
    if (Clock::now() < limit) {
      idle_timer_.expires_at(limit);
      co_await idle_timer_.async_wait(asio::use_awaitable);
      continue;
    }
    if (!settings_received_) {
      log::debug(kHttp2LogTarget, "no HTTP/2 SETTINGS from {} in time", peer_.address);
      co_return;
    }
    if (idle()) {
      log::debug(kHttp2LogTarget, "closing an idle HTTP/2 connection from {}", peer_.address);
      // GOAWAY goes out; the writer ends the connection once nothing is left to send.
      nghttp2_session_terminate_session(session_, NGHTTP2_NO_ERROR);
      kick();
      co_await wait_forever();
    }
  }
}

asio::awaitable<void> Http2Connection::serve_stream(std::shared_ptr<Http2Connection> self,
                                                    std::shared_ptr<Stream> stream) {
  try {
    co_await self->answer(stream);
  } catch (const std::exception& e) {
    log::error(kHttp2LogTarget, "HTTP/2 stream {} failed: {}", stream->id, e.what());
  }
  self->release(*stream);
}

asio::awaitable<void> Http2Connection::answer(std::shared_ptr<Stream> stream) {
  auto body_source = std::make_unique<Http2Body>(shared_from_this(), stream);
  Request request(std::move(stream->head), std::move(body_source), stream->gone);
  Response response = co_await call_service(context_, request);
  request.release_body_room();
  stream->answer = answers_.open_answer(
      executor_, [connection = weak_from_this(), weak = std::weak_ptr<Stream>(stream)] {
        const auto self = connection.lock();
        const auto shed = weak.lock();
        if (self && shed) self->shed_answer(*shed);
      });
  const bool with_body = body_allowed(request.method(), response.status);
  const bool head_of_body = request.method() == "HEAD" && body_allowed("GET", response.status);

  if (auto* text = std::get_if<std::string>(&response.body)) {
    if (with_body && !text->empty() && !stream->answer.try_hold_whole(text->size())) {
      if (!co_await held_or_refused(*stream, response)) co_return;
      text = std::get_if<std::string>(&response.body);
    }
    std::optional<std::uint64_t> length;
    if (with_body || head_of_body) length = text->size();
    const Payload payload = with_body && !text->empty() ? Payload::Full : Payload::None;
    std::string body = with_body ? std::move(*text) : std::string();
    const std::size_t held = body.size();
    if (!submit_answer(*stream, response, length, payload, std::move(body))) {
      stream->answer.release(held);
    }
    co_return;
  }

  auto body = std::move(std::get<std::unique_ptr<BodyStream>>(response.body));
  const auto declared = declared_content_length(response.headers);
  if (!with_body) body.reset();
  const Payload payload = body ? Payload::Streamed : Payload::None;
  // Bytes already at hand go out as the first DATA, in the same write as the HEADERS.
  std::string ready = body ? body->take_ready() : std::string();
  const std::size_t held = ready.size();
  stream->answer.hold(held);
  const bool submitted = submit_answer(*stream, response, declared, payload, std::move(ready));
  if (!submitted) stream->answer.release(held);
  if (!submitted || !body) co_return;
  for (;;) {
    Pulled pulled = co_await pull_chunk(*body, request.client_gone(), stream->pull_cut.slot());
    if (auto* chunk = std::get_if<PulledChunk>(&pulled)) {
      const bool taken = co_await push(*stream, std::move(chunk->bytes));
      if (!taken) co_return;
      continue;
    }
    AnswerEnd how = AnswerEnd::Complete;
    if (auto* failure = std::get_if<PulledFailure>(&pulled)) {
      log::debug(kHttp2LogTarget, "{} {}: answer aborted: {}", request.method(), request.target(),
                 failure->reason);
      how = AnswerEnd::Failed;
    } else if (std::holds_alternative<ClientLeft>(pulled)) {
      how = AnswerEnd::ClientLeft;
    }
    co_await end_answer(*stream, how);
    co_return;
  }
}

bool Http2Connection::submit_answer(Stream& stream, const Response& response,
                                    std::optional<std::uint64_t> content_length, Payload payload,
                                    std::string first_bytes) {
  if (closed_ || stream.closed) return false;
  // nghttp2 copies the fields as it submits them, and lowercases their names: they can
  // point into the answer.
  std::vector<nghttp2_nv> nva;
  nva.reserve(response.headers.size() + 2);
  const auto add = [&nva](std::string_view name, std::string_view value) {
    nva.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                             reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())),
                             name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
  };
  const std::string status = std::to_string(response.status);
  add(":status", status);
  for (const auto& header : response.headers) {
    if (may_send_header(header) && !header_name_equals(header.name, "content-length")) {
      add(header.name, header.value);
    }
  }
  const std::string length = content_length ? std::to_string(*content_length) : std::string();
  if (content_length) add("content-length", length);
  nghttp2_data_provider provider{};
  provider.source.ptr = &stream;
  provider.read_callback = &Http2Connection::read_answer;
  stream.out = std::move(first_bytes);
  stream.out_ended = payload == Payload::Full;
  const int submitted = nghttp2_submit_response(session_, stream.id, nva.data(), nva.size(),
                                                payload == Payload::None ? nullptr : &provider);
  if (submitted != 0) {
    log::debug(kHttp2LogTarget, "stream {}: cannot submit the answer: {}", stream.id,
               nghttp2_strerror(submitted));
    return false;
  }
  kick();
  return true;
}

void Http2Connection::resume(Stream& stream) {
  if (stream.deferred && !closed_ && !stream.closed) {
    stream.deferred = false;
    nghttp2_session_resume_data(session_, stream.id);
  }
  kick();
}

asio::awaitable<bool> Http2Connection::push(Stream& stream, std::string bytes) {
  if (closed_ || stream.closed) co_return false;
  stream.answer.hold(bytes.size());
  if (stream.pending_out() == 0) {
    stream.out = std::move(bytes);
    stream.out_offset = 0;
  } else {
    stream.out.append(bytes);
  }
  resume(stream);
  // Back-pressure: the producer waits while the client (its window) lags behind, and while
  // the connection, or its peer's part of the server, holds as much as it may and this
  // stream's answer has bytes in it.
  const auto caught_up = [this](const Stream& s) {
    return s.pending_out() <= kStreamOutputCap && (s.pending_out() == 0 || !answers_.crowded());
  };
  if (caught_up(stream)) co_return !closed_ && !stream.closed;
  co_return co_await wait_for_client(stream, caught_up);
}

asio::awaitable<void> Http2Connection::end_answer(Stream& stream, AnswerEnd how) {
  if (how == AnswerEnd::Complete) {
    stream.out_ended = true;
    resume(stream);
  } else if (how == AnswerEnd::Failed) {
    // The client gets what was produced before the failure, then the reset.
    if (co_await wait_for_client(stream, [](const Stream& s) { return s.pending_out() == 0; })) {
      nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_INTERNAL_ERROR);
      kick();
      stream.closed = true;  // for the handler: the answer is over
    }
  }
}

template <typename Done>
asio::awaitable<bool> Http2Connection::wait_for_client(Stream& stream, Done done) {
  const Clock::duration timeout = context_.limits.send_timeout;
  std::uint64_t taken = stream.out_taken;
  Clock::time_point progress_at = Clock::now();
  // Moved only when it passes, so that a wake-up for bytes taken moves no timer.
  Clock::time_point deadline = progress_at + timeout;
  for (;;) {
    if (closed_ || stream.closed) co_return false;
    if (done(stream)) co_return true;
    const Clock::time_point now = Clock::now();
    if (stream.out_taken != taken) {
      taken = stream.out_taken;
      progress_at = now;
    }
    if (now >= deadline) {
      if (now < progress_at + timeout) {
        deadline = progress_at + timeout;
      } else if (act_on_unread_answer(stream) != UnreadAnswer::Waits) {
        co_return false;
      } else {
        deadline = now + timeout;
      }
    }
    co_await stream.changed.wait(deadline);
  }
}

Http2Connection::UnreadAnswer Http2Connection::act_on_unread_answer(Stream& stream) {
  if (nghttp2_session_get_stream_remote_window_size(session_, stream.id) <= 0 ||
      nghttp2_session_get_remote_window_size(session_) <= 0) {
    reset_stream(stream, ConnectionLimits::kAnswerNotTaken);
    return UnreadAnswer::StreamReset;
  }
  if (writer_stuck()) {
    end_stuck_connection();
    return UnreadAnswer::ConnectionEnded;
  }
  return UnreadAnswer::Waits;
}

bool Http2Connection::writer_stuck() {
  if (!writing_) return false;
  // The first look at a step of a write fixes when it was seen and what the socket held
  // then; a look a send time-out later finds the writer stuck if it is still at that step
  // and the client acknowledged none of those bytes (a reader too slow to free room for
  // more is not stuck).
  const Clock::time_point now = Clock::now();
  if (stuck_step_ != write_steps_) {
    stuck_step_ = write_steps_;
    stuck_since_ = now;
    intake_.restart();
    return false;
  }
  if (now < stuck_since_ + context_.limits.send_timeout) return false;
  if (!intake_.took_more()) return true;
  stuck_since_ = now;
  return false;
}

bool Http2Connection::look_at_unread_answers() {
  for (auto& [id, stream] : streams_) {
    if (!stream->released || stream->answered || stream->closed) continue;
    // Decided at the second look without bytes taken, a send time-out after the first.
    if (stream->out_taken_seen != stream->out_taken) {
      stream->out_taken_seen = stream->out_taken;
      continue;
    }
    if (act_on_unread_answer(*stream) == UnreadAnswer::ConnectionEnded) return false;
  }
  return true;
}

void Http2Connection::reset_stream(Stream& stream, std::string_view why) {
  log::debug(kHttp2LogTarget, "resetting stream {} from {}: {}", stream.id, peer_.address, why);
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_CANCEL);
  kick();
  // Closed for the handler at once: no answer, or no more of it, follows the reset.
  stream.closed = true;
}

void Http2Connection::end_stuck_connection() {
  log::debug(kHttp2LogTarget, "closing the HTTP/2 connection from {}: {}", peer_.address,
             ConnectionLimits::kAnswerNotTaken);
  // Nothing more can go out, not even a GOAWAY: a reset drops what the system holds.
  boost::system::error_code ec;
  socket_.set_option(asio::socket_base::linger(true, 0), ec);
  socket_.close(ec);
}

bool Http2Connection::open_stream_room(const std::shared_ptr<Stream>& stream, bool with_body) {
  auto end = [connection = weak_from_this(), weak = std::weak_ptr<Stream>(stream)] {
    const auto self = connection.lock();
    const auto taken = weak.lock();
    if (self && taken) self->body_room_taken(*taken);
  };
  std::size_t window = 0;
  if (with_body) {
    // What nghttp2 lets the client send on the stream; an announced body shorter than that
    // takes no more (nghttp2 holds the client to its announced length).
    const std::uint64_t declared = declared_content_length(stream->head.headers)
                                       .value_or(std::numeric_limits<std::uint64_t>::max());
    const std::int32_t open =
        nghttp2_session_get_stream_effective_local_window_size(session_, stream->id);
    window = static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(open, 0)), declared));
    if (!settings_acknowledged_) {
      stream->unsettled_window =
          window - static_cast<std::size_t>(std::min<std::uint64_t>(kStreamWindow, window));
    }
  }
  std::optional<BodyRoom> room = body_budget_.open_stream(
      executor_, std::move(end), context_.limits.http2_stream_cost, window);
  if (!room) return false;
  stream->room = std::move(*room);
  stream->has_body = with_body;
  return true;
}

void Http2Connection::settle_first_windows() {
  settings_acknowledged_ = true;
  for (auto& [id, stream] : streams_) {
    stream->room.take_back_given(std::exchange(stream->unsettled_window, 0));
  }
}

void Http2Connection::body_room_taken(Stream& stream) {
  if (closed_ || stream.closed || stream.released) return;
  stream.too_slow = true;
  reset_stream(stream, kBodyRoomTaken);
  stream.changed.notify();
}

void Http2Connection::shed_answer(Stream& stream) {
  if (closed_ || stream.pending_out() == 0 || stream.answered || stream.closed) return;
  reset_stream(stream, ConnectionLimits::kAnswerNotTaken);
}

void Http2Connection::drop_answer(Stream& stream) {
  stream.answer.release(stream.pending_out());
  stream.out = std::string();
  stream.out_offset = 0;
}

asio::awaitable<bool> Http2Connection::held_or_refused(Stream& stream, Response& response) {
  const std::size_t bytes = std::get<std::string>(response.body).size();
  const AnswerRoom::Wait waited = co_await stream.answer.hold_whole(bytes, stream.gone);
  if (waited == AnswerRoom::Wait::Gone) co_return false;
  if (waited == AnswerRoom::Wait::Refused) {
    log::debug(kHttp2LogTarget, "refusing an answer of {} bytes to {}: {}", bytes, peer_.address,
               kTooManyAnswers);
    response = text_response(503, std::string(kTooManyAnswers));
    stream.answer.hold(kTooManyAnswers.size());
  }
  co_return true;
}

void Http2Connection::release(Stream& stream) {
  stream.released = true;
  stream.discarding = true;
  stream.room = {};
  // What is left of the body is dropped as it comes: the client may send it all. A body
  // that has ended needs no more window.
  if (!closed_ && !stream.closed && !stream.in_ended) {
    const std::int32_t unacknowledged =
        nghttp2_session_get_stream_effective_recv_data_length(session_, stream.id);
    if (unacknowledged > 0) {
      nghttp2_session_consume_stream(session_, stream.id, static_cast<std::size_t>(unacknowledged));
      kick();
    }
  }
  stream.in.clear();
  --active_handlers_;
  note_streams_changed();
  handlers_changed_.notify();
}

asio::awaitable<std::expected<std::size_t, std::string>> Http2Connection::read_body(
    Stream& stream, std::string& out, std::size_t max) {
  while (stream.in.empty() && !stream.in_ended && !stream.closed && !closed_) {
    const Clock::time_point now = Clock::now();
    if (!stream.in_deadline) stream.in_deadline.emplace(context_.limits.body_timeout, now);
    if (now >= stream.in_deadline->deadline()) {
      stream.too_slow = true;
      reset_stream(stream, BodyDeadline::kTooSlow);
      co_return std::unexpected(std::string(BodyDeadline::kTooSlow));
    }
    co_await stream.changed.wait(stream.in_deadline->deadline());
  }
  if (!stream.in.empty()) {
    const std::size_t length = std::min(max, stream.in.size());
    if (out.empty() && length == stream.in.size() && out.capacity() <= stream.in.capacity()) {
      out.swap(stream.in);  // the whole buffered body, without a copy or a smaller buffer
      stream.in.clear();
    } else {
      out.append(stream.in, 0, length);
      stream.in.erase(0, length);
    }
    if (stream.in_deadline) stream.in_deadline->note_received(length, Clock::now());
    co_return length;
  }
  if (stream.in_ended) co_return 0;
  if (stream.too_slow) co_return std::unexpected(std::string(kBodyRoomTaken));
  co_return std::unexpected(closed_ ? "the connection closed" : "the client reset the stream");
}

void Http2Connection::open_window(Stream& stream, std::size_t bytes) {
  if (closed_ || stream.closed) return;
  nghttp2_submit_window_update(session_, NGHTTP2_FLAG_NONE, stream.id,
                               static_cast<std::int32_t>(bytes));
  kick();
}

int Http2Connection::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto& self = *static_cast<Http2Connection*>(user);
  if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
    self.streams_[frame->hd.stream_id] =
        std::make_shared<Stream>(frame->hd.stream_id, self.executor_, self.peer_);
  }
  return 0;
}

int Http2Connection::on_header(nghttp2_session*, const nghttp2_frame* frame,
                               const std::uint8_t* name, std::size_t name_length,
                               const std::uint8_t* value, std::size_t value_length, std::uint8_t,
                               void* user) {
  auto& self = *static_cast<Http2Connection*>(user);
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  Stream* stream = self.find(frame->hd.stream_id);
  if (!stream) return 0;
  stream->header_bytes += name_length + value_length + 32;
  if (stream->header_bytes > kHeaderListLimit) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  const std::string_view key(reinterpret_cast<const char*>(name), name_length);
  std::string text(reinterpret_cast<const char*>(value), value_length);
  if (key == ":method") {
    stream->head.method = std::move(text);
  } else if (key == ":path") {
    stream->head.target = std::move(text);
  } else if (key == "cookie") {
    stream->cookies.push_back(std::move(text));
  } else if (!key.starts_with(':')) {
    stream->head.headers.append(std::string(key), std::move(text));
  }
  return 0;
}

int Http2Connection::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto& self = *static_cast<Http2Connection*>(user);
  if (frame->hd.type == NGHTTP2_SETTINGS) {
    if (!(frame->hd.flags & NGHTTP2_FLAG_ACK)) {
      self.settings_received_ = true;
    } else if (!self.settings_acknowledged_) {
      self.settle_first_windows();
    }
  }
  const auto it = self.streams_.find(frame->hd.stream_id);
  if (it == self.streams_.end()) return 0;
  Stream& stream = *it->second;
  if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
    if (!self.open_stream_room(it->second, !(frame->hd.flags & NGHTTP2_FLAG_END_STREAM))) {
      // No room for what the stream costs and may send unasked: refused, which tells its
      // client that nothing of it was processed, so that it may ask again.
      log::debug(kHttp2LogTarget, "refusing a stream of {}: {}", self.peer_.address,
                 kTooManyBodies);
      nghttp2_submit_rst_stream(self.session_, NGHTTP2_FLAG_NONE, frame->hd.stream_id,
                                NGHTTP2_REFUSED_STREAM);
      self.streams_.erase(it);
      self.note_streams_changed();
      self.kick();
      return 0;
    }
    self.starting_.push_back(it->second);
  }
  if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
      (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
    stream.in_ended = true;
    stream.changed.notify();
  }
  return 0;
}

int Http2Connection::on_data_chunk_recv(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
                                        const std::uint8_t* data, std::size_t length, void* user) {
  auto& self = *static_cast<Http2Connection*>(user);
  self.unconsumed_connection_ += length;
  const auto it = self.streams_.find(stream_id);
  if (it == self.streams_.end() || it->second->discarding) {
    self.discarded_.emplace_back(stream_id, length);
    return 0;
  }
  Stream* stream = it->second.get();
  if (stream->unnoted == 0) self.arrivals_.push_back(it->second);
  stream->unnoted += length;
  stream->in.append(reinterpret_cast<const char*>(data), length);
  stream->changed.notify();
  return 0;
}

int Http2Connection::on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t,
                                     void* user) {
  auto& self = *static_cast<Http2Connection*>(user);
  const auto it = self.streams_.find(stream_id);
  if (it == self.streams_.end()) return 0;
  Stream& stream = *it->second;
  stream.closed = true;
  self.drop_answer(stream);
  if (!stream.answered) {
    stream.gone.set();
    stream.pull_cut.emit(asio::cancellation_type::terminal);
  }
  stream.changed.notify();
  self.streams_.erase(it);
  self.note_streams_changed();
  return 0;
}

int Http2Connection::on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto& self = *static_cast<Http2Connection*>(user);
  if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
      !(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
    return 0;
  }
  if (Stream* stream = self.find(frame->hd.stream_id)) stream->answered = true;
  return 0;
}

ssize_t Http2Connection::read_answer(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buffer,
                                     std::size_t length, std::uint32_t* flags,
                                     nghttp2_data_source* source, void* user) {
  Stream& stream = *static_cast<Stream*>(source->ptr);
  const std::size_t taken = std::min(length, stream.pending_out());
  if (taken == 0 && !stream.out_ended) {
    stream.deferred = true;
    return NGHTTP2_ERR_DEFERRED;
  }
  std::memcpy(buffer, stream.out.data() + stream.out_offset, taken);
  stream.out_offset += taken;
  stream.out_taken += taken;
  stream.answer.release(taken);
  auto& self = *static_cast<Http2Connection*>(user);
  self.pulled_stream_ = stream_id;
  self.pulled_bytes_ = taken;
  if (stream.out_offset == stream.out.size()) {
    stream.out.clear();
    stream.out_offset = 0;
  } else if (stream.out_offset >= kStreamOutputCap) {
    stream.out.erase(0, stream.out_offset);
    stream.out_offset = 0;
  }
  if (stream.out_ended && stream.pending_out() == 0) *flags |= NGHTTP2_DATA_FLAG_EOF;
  if (taken > 0) stream.changed.notify();
  return static_cast<ssize_t>(taken);
}

}  // namespace

asio::awaitable<void> serve_http2(tcp::socket socket, beast::flat_buffer buffer, Peer peer,
                                  const ServeContext& context,
                                  std::chrono::steady_clock::time_point head_deadline) {
  auto connection = std::make_shared<Http2Connection>(std::move(socket), std::move(buffer),
                                                      std::move(peer), context);
  co_await connection->run(head_deadline);
}

}  // namespace tesmari::net
