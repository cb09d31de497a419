#include "net/server.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "net/connection_account.hpp"
#include "net/exchange.hpp"
#include "net/http1_connection.hpp"
#include "net/http2_connection.hpp"
#include "net/listener_impl.hpp"
#include "platform/platform.hpp"
#include "util/async/worker_group.hpp"
#include "util/log.hpp"
#include "util/warning_pace.hpp"

namespace tesmari::net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kServerLogTarget = "tesmari::net::server";
constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// An accept that fails for the listener rather than for one connection (no descriptor or
// memory left, above all) fails again at once while its cause lasts: the next one waits
// this long, which spares the processor and lets connections that end meanwhile free what
// is short; the connections that come meanwhile wait in the listen queue.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);
// The accept loop's warnings, which a peer or a shortage may give cause for many times a
// second, are logged once in this time at most.
constexpr auto kAcceptWarningPeriod = std::chrono::seconds(10);

// Counts the live connections so that the serve loop can wait for the last one.
class ConnectionTracker : public std::enable_shared_from_this<ConnectionTracker> {
 public:
  explicit ConnectionTracker(const asio::any_io_executor& executor) : drained_(executor) {}

  // Held by a connection for its whole life.
  class Token {
   public:
    explicit Token(std::shared_ptr<ConnectionTracker> tracker) : tracker_(std::move(tracker)) {}
    Token(Token&&) noexcept = default;
    Token& operator=(Token&&) noexcept = default;
    ~Token() {
      if (tracker_) tracker_->leave();
    }

   private:
    std::shared_ptr<ConnectionTracker> tracker_;
  };

  Token enter() {
    std::lock_guard lock(mutex_);
    ++active_;
    return Token(shared_from_this());
  }

  // Completes once no connection is left; call after accepting has stopped.
  asio::awaitable<void> drained() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      if (active_ == 0) drained_.set();
    }
    co_await drained_.wait();
  }

 private:
  void leave() {
    std::lock_guard lock(mutex_);
    if (--active_ == 0 && closing_) drained_.set();
  }

  std::mutex mutex_;
  std::size_t active_ = 0;  // guarded by mutex_
  bool closing_ = false;    // guarded by mutex_
  OneShotEvent drained_;
};

enum class Protocol { Http1, Http2, None };

// Reads until the bytes either are the HTTP/2 connection preface or cannot be; None when
// the client left first, sent nothing whole by `deadline`, or the server is shutting down.
asio::awaitable<Protocol> detect_protocol(tcp::socket& socket, beast::flat_buffer& buffer,
                                          const OneShotEvent& shutdown,
                                          std::chrono::steady_clock::time_point deadline) {
  asio::steady_timer timer(socket.get_executor(), deadline);
  for (;;) {
    const std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
    if (!kHttp2Preface.starts_with(seen.substr(0, kHttp2Preface.size()))) co_return Protocol::Http1;
    if (seen.size() >= kHttp2Preface.size()) co_return Protocol::Http2;
    auto raced = co_await (socket.async_read_some(buffer.prepare(4096), kUseTuple) ||
                           shutdown.wait() || timer.async_wait(kUseTuple));
    if (raced.index() != 0) co_return Protocol::None;
    const auto [ec, bytes] = std::get<0>(raced);
    buffer.commit(bytes);
    if (ec) co_return Protocol::None;
  }
}

asio::awaitable<void> run_connection(tcp::socket socket, Peer peer, const ServeContext& context,
                                     ConnectionAccount::Part, ConnectionTracker::Token) {
  try {
    const auto started = std::chrono::steady_clock::now();
    const auto head_deadline = started + context.limits.head_timeout;
    beast::flat_buffer buffer;
    switch (co_await detect_protocol(socket, buffer, context.shutdown, head_deadline)) {
      case Protocol::Http1:
        co_await serve_http1(std::move(socket), std::move(buffer), std::move(peer), context,
                             head_deadline);
        break;
      case Protocol::Http2:
        co_await serve_http2(std::move(socket), std::move(buffer), std::move(peer), context,
                             head_deadline);
        break;
      case Protocol::None:
        break;
    }
  } catch (const std::exception& e) {
    log::debug(kServerLogTarget, "connection from {} ended: {}", peer.address, e.what());
  }
}

asio::awaitable<void> run_shutdown_signal(asio::awaitable<void> signal, OneShotEvent shutdown) {
  try {
    co_await std::move(signal);
  } catch (const std::exception& e) {
    log::error(kServerLogTarget, "shutdown signal failed: {}", e.what());
  }
  shutdown.set();
}

// Where each new connection lives: the workers in turn, or a strand of its own on a context
// that any number of threads may run.
class ConnectionPlacement {
 public:
  // Makes each worker's event loop at once (a socket's first use on a context makes it, with
  // descriptors of its own), so that none waits to be made until descriptors are short.
  explicit ConnectionPlacement(const asio::any_io_executor& executor)
      : executor_(executor), workers_(util::async::workers_of(executor)) {
    if (!workers_) return;
    for (const asio::any_io_executor& worker : *workers_) const tcp::socket unopened(worker);
  }

  // Where the next connection served goes.
  asio::any_io_executor next() const {
    if (!workers_) return asio::make_strand(executor_);
    return (*workers_)[next_];
  }
  // The next connection was served there: the one after goes to the next worker.
  void placed() {
    if (workers_) next_ = (next_ + 1) % workers_->size();
  }

 private:
  asio::any_io_executor executor_;
  std::optional<std::vector<asio::any_io_executor>> workers_;
  std::size_t next_ = 0;
};

// The client of a connection just accepted; nothing when it has already gone.
std::optional<Peer> peer_of(const tcp::socket& socket) {
  boost::system::error_code ec;
  const auto endpoint = socket.remote_endpoint(ec);
  if (ec) return std::nullopt;
  Peer peer{endpoint.address().to_string(), endpoint.port(), endpoint.address().is_loopback()};
  peer.place = place_of(peer.address);
  return peer;
}

// Closes a connection that may not be served, unread, with a reset: its client learns at
// once, and nothing of it lingers on either side.
void refuse(tcp::socket& socket) {
  boost::system::error_code ec;
  socket.set_option(asio::socket_base::linger(true, 0), ec);
  socket.close(ec);
}

std::string refusal_text(ConnectionAccount::Refusal refusal, const ConnectionBounds& bounds) {
  switch (refusal) {
    case ConnectionAccount::Refusal::Total:
      return fmt::format("the server holds {} connections, its most", bounds.total);
    case ConnectionAccount::Refusal::Remote:
      return fmt::format("remote peers hold {} connections, their most", bounds.remote);
    case ConnectionAccount::Refusal::RemoteAddress:
      return fmt::format("the address holds {} connections, one remote address's most",
                         bounds.per_remote_address);
  }
  return {};
}

// Errors of one incoming connection, not of the listener.
bool is_connection_error(const boost::system::error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::connection_refused;
}

// What becomes of each accepted connection: it is served once it holds its part of the
// account, or closed at once, unread. Lives in the serve loop, on its thread.
class Admission {
 public:
  Admission(const ServeContext& context, std::shared_ptr<ConnectionTracker> tracker)
      : context_(context),
        tracker_(std::move(tracker)),
        account_(context.limits.connections),
        refusals_(kAcceptWarningPeriod) {}

  // Serves `socket`, accepted to live on `home` (true), or closes it.
  bool take(tcp::socket socket, const asio::any_io_executor& home) {
    std::optional<Peer> peer = peer_of(socket);
    if (!peer) return false;
    // The connection's part of the account comes before anything else is done for it.
    auto part = account_.admit(peer->place, peer->address);
    if (!part) {
      refuse(socket);
      if (const auto since = refusals_.admit(std::chrono::steady_clock::now())) {
        log::warn(kServerLogTarget, "Closed a connection from {} unread: {}{}", peer->address,
                  refusal_text(part.error(), account_.bounds()), *since);
      }
      return false;
    }
    platform::make_socket_uninheritable(static_cast<std::intptr_t>(socket.native_handle()));
    boost::system::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    peer->connection = ++connections_;
    asio::co_spawn(home,
                   run_connection(std::move(socket), std::move(*peer), context_, std::move(*part),
                                  tracker_->enter()),
                   asio::detached);
    return true;
  }

 private:
  const ServeContext& context_;
  const std::shared_ptr<ConnectionTracker> tracker_;
  ConnectionAccount account_;
  util::WarningPace refusals_;
  std::uint64_t connections_ = 0;
};

// The most connections taken from the listen queue at once after an accept (take_waiting).
constexpr std::size_t kTakenAtOnce = 128;

// Takes `socket`, accepted to live on `home`, and then the connections that already wait in
// the listen queue of `acceptor` (non-blocking), kTakenAtOnce at most, each without a trip
// through the event loop: so the queue drains as fast as peers fill it, and a connection
// that the machine's own client opens behind many that a remote peer opened past its bounds
// is reached at once. The error that stopped it, unless it was an empty queue or a
// connection's own.
boost::system::error_code take_waiting(tcp::socket socket, const asio::any_io_executor& home,
                                       tcp::acceptor& acceptor, ConnectionPlacement& placement,
                                       Admission& admission) {
  if (admission.take(std::move(socket), home)) placement.placed();
  try {
    for (std::size_t taken = 0; taken < kTakenAtOnce; ++taken) {
      const asio::any_io_executor next_home = placement.next();
      tcp::socket next(next_home);
      boost::system::error_code ec;
      acceptor.accept(next, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) return {};
      if (ec && !is_connection_error(ec)) return ec;
      if (!ec && admission.take(std::move(next), next_home)) placement.placed();
    }
  } catch (const boost::system::system_error& e) {
    return e.code();  // what a connection's set-up lacked (a descriptor, memory)
  }
  return {};
}

}  // namespace

asio::awaitable<void> serve(Listener listener, Handler service,
                            asio::awaitable<void> shutdown_signal, ConnectionLimits limits) {
  tcp::acceptor& acceptor = listener.impl().acceptor;
  const asio::any_io_executor executor = acceptor.get_executor();
  const ServeContext context{
      std::make_shared<const Handler>(std::move(service)), OneShotEvent(executor), limits,
      std::make_shared<BodyBudget>(limits.bodies_held, limits.bodies_held_per_connection,
                                   limits.body_timeout),
      std::make_shared<AnswerBudget>(limits.answers_held, limits.answers_held_per_connection,
                                     limits.send_timeout)};
  asio::co_spawn(executor, run_shutdown_signal(std::move(shutdown_signal), context.shutdown),
                 asio::detached);
  const auto tracker = std::make_shared<ConnectionTracker>(executor);
  log::debug(kServerLogTarget,
             "Holding at most {} connections at once: {} of remote peers, {} of one remote "
             "address",
             limits.connections.total, limits.connections.remote,
             limits.connections.per_remote_address);
  Admission admission(context, tracker);
  util::WarningPace accept_errors(kAcceptWarningPeriod);
  ConnectionPlacement placement(executor);
  boost::system::error_code ec;
  acceptor.non_blocking(true, ec);

  while (!context.shutdown.is_set()) {
    const asio::any_io_executor home = placement.next();
    boost::system::error_code error;
    try {
      auto raced = co_await (acceptor.async_accept(home, kUseTuple) || context.shutdown.wait());
      if (raced.index() == 1) break;
      auto [accept_error, socket] = std::move(std::get<0>(raced));
      error = accept_error ? accept_error
                           : take_waiting(std::move(socket), home, acceptor, placement, admission);
    } catch (const boost::system::system_error& e) {
      error = e.code();  // what the accept's set-up lacked (a descriptor, memory)
    }
    if (!error || is_connection_error(error)) continue;
    if (const auto since = accept_errors.admit(std::chrono::steady_clock::now())) {
      log::warn(kServerLogTarget, "accept error: {}; accepting again every {} ms while it lasts{}",
                error.message(), kAcceptRetryPause.count(), *since);
    }
    asio::steady_timer pause(executor, kAcceptRetryPause);
    co_await (pause.async_wait(kUseTuple) || context.shutdown.wait());
  }
  acceptor.close(ec);
  co_await tracker->drained();
}

}  // namespace tesmari::net
