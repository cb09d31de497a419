#include "net/upstream_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "net/upstream_client.hpp"
#include "net/upstream_identity.hpp"
#include "support/asio_helpers.hpp"
#include "support/async_test.hpp"
#include "support/log_capture.hpp"
#include "support/patience.hpp"
#include "support/test_ports.hpp"

namespace tesmari::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// What the back-end does with one request: wait `delay`, send `bytes` and, when there are
// any, `stray` bytes kStrayAfter later, unasked; then close (or reset) the connection or
// wait for the next request on it.
struct Reply {
  std::string bytes;
  bool close = false;
  std::chrono::milliseconds delay{0};
  std::string stray{};
  // The close is a reset (RST).
  bool reset = false;
  // Acts on the head alone, leaving the body unread (an unread body is not counted).
  bool before_body = false;
};

constexpr auto kStrayAfter = 50ms;

// The reply to the request `target`, the `index`-th (from 0) on its connection.
using Responder = std::function<Reply(std::string_view target, std::size_t index)>;

Reply always_ok(std::string_view, std::size_t) {
  return {.bytes = std::string(kOk)};
}

// A loopback back-end that keeps its connections open between requests (as HTTP/1.1
// back-ends do) and counts what it sees. It serves on a thread of its own.
class KeepAliveBackend {
 public:
  explicit KeepAliveBackend(Responder responder, std::uint16_t port = 0)
      : responder_(std::move(responder)),
        acceptor_(context_, tcp::endpoint(asio::ip::address_v4::loopback(), port)) {
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(context_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { context_.run(); });
  }
  ~KeepAliveBackend() {
    context_.stop();
    thread_.join();
  }
  KeepAliveBackend(const KeepAliveBackend&) = delete;
  KeepAliveBackend& operator=(const KeepAliveBackend&) = delete;

  std::uint16_t port() const { return port_; }

  // Requests received on each connection so far, by connection in order of acceptance.
  std::vector<std::size_t> requests_per_connection() const {
    const std::scoped_lock lock(mutex_);
    return requests_;
  }
  std::size_t open_connections() const { return open_; }
  std::size_t strays_sent() const { return strays_; }

  // Stops listening; the connections it has stay open.
  void stop_listening() {
    std::promise<void> closed;
    asio::post(context_, [&] {
      acceptor_.close();
      closed.set_value();
    });
    closed.get_future().wait();
  }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (error) co_return;
      std::size_t number = 0;
      {
        const std::scoped_lock lock(mutex_);
        number = requests_.size();
        requests_.push_back(0);
      }
      asio::co_spawn(context_, serve(std::move(socket), number), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket, std::size_t number) {
    ++open_;
    std::string buffer;
    for (std::size_t index = 0;; ++index) {
      auto [error, head_size] = co_await asio::async_read_until(
          socket, asio::dynamic_buffer(buffer), "\r\n\r\n", asio::as_tuple(asio::use_awaitable));
      if (error) break;
      const std::string head = buffer.substr(0, head_size);
      std::size_t body_size = 0;
      if (const auto at = head.find("Content-Length: "); at != std::string::npos) {
        body_size = std::stoul(head.substr(at + 16));
      }
      const std::size_t target_start = head.find(' ') + 1;
      const Reply reply = responder_(
          std::string_view(head).substr(target_start, head.find(' ', target_start) - target_start),
          index);
      if (!reply.before_body) {
        if (buffer.size() < head_size + body_size) {
          auto [read_error, read] = co_await asio::async_read(
              socket, asio::dynamic_buffer(buffer),
              asio::transfer_exactly(head_size + body_size - buffer.size()),
              asio::as_tuple(asio::use_awaitable));
          if (read_error) break;
        }
        buffer.erase(0, head_size + body_size);
        const std::scoped_lock lock(mutex_);
        ++requests_[number];
      }
      if (reply.delay.count() > 0) co_await test_support::sleep_for(reply.delay);
      auto [write_error, written] = co_await asio::async_write(socket, asio::buffer(reply.bytes),
                                                               asio::as_tuple(asio::use_awaitable));
      if (!write_error && !reply.stray.empty()) {
        co_await test_support::sleep_for(kStrayAfter);
        std::tie(write_error, written) = co_await asio::async_write(
            socket, asio::buffer(reply.stray), asio::as_tuple(asio::use_awaitable));
        if (!write_error) ++strays_;
      }
      if (write_error || reply.close) {
        boost::system::error_code ignored;
        if (reply.reset) socket.set_option(asio::socket_base::linger(true, 0), ignored);
        break;
      }
    }
    socket.close();
    --open_;
  }

  Responder responder_;
  asio::io_context context_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::size_t> requests_;  // guarded by mutex_
  std::atomic<std::size_t> open_{0};
  std::atomic<std::size_t> strays_{0};
  std::thread thread_;
};

UpstreamRequest pooled_request(std::uint16_t port, const UpstreamIdentity& identity,
                               std::string target = "/v1/chat/completions") {
  UpstreamRequest request;
  request.method = "POST";
  request.host = "127.0.0.1";
  request.port = port;
  request.target = std::move(target);
  request.body = R"({"model":"m"})";
  request.pool_identity = identity.value();
  return request;
}

// The whole answer body, or the error's text.
asio::awaitable<std::string> exchange(UpstreamRequest request) {
  // Generous: one of the answers follows an 8 MiB body, on a machine that may be busy.
  auto response = co_await fetch_upstream(std::move(request), 30s, 1 << 20);
  co_return response ? response->body : "error: " + response.error().message;
}

TEST(UpstreamPool, SequentialRequestsShareOneConnection) {
  KeepAliveBackend backend(always_ok);
  const UpstreamIdentity identity;
  test_support::run_async([&](asio::io_context&) -> asio::awaitable<void> {
    EXPECT_EQ(co_await exchange(pooled_request(backend.port(), identity)), "ok");
    EXPECT_EQ(co_await exchange(pooled_request(backend.port(), identity)), "ok");
    auto streamed = co_await open_upstream(pooled_request(backend.port(), identity));
    EXPECT_TRUE(streamed.has_value());
    if (streamed) {
      auto body = co_await streamed->next_chunk();
      EXPECT_TRUE(body && *body && **body == "ok");
      auto end = co_await streamed->next_chunk();
      EXPECT_TRUE(end && !*end);
    }
    EXPECT_EQ(co_await exchange(pooled_request(backend.port(), identity)), "ok");
  });
  EXPECT_EQ(backend.requests_per_connection(), (std::vector<std::size_t>{4}));
}

// Without an identity, when the back-end does not keep the connection open, or when the
// answer's end is not exactly where its head says, every request gets a connection of its
// own (the back-end may hold the first one open all the while).
TEST(UpstreamPool, OnlyKeepsConnectionsWhoseAnswerEndedExactly) {
  constexpr std::string_view kOkTwice =
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\nContent-Length: "
      "2\r\n\r\nok";
  const struct {
    const char* label;
    std::string method = "POST";
    std::string answer;
    std::string body = "ok";
    bool pooled = true;
    bool close = false;
  } cases[] = {
      {.label = "no identity", .answer = std::string(kOk), .pooled = false},
      {.label = "connection close",
       .answer = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok"},
      {.label = "close in a later Connection header",
       .answer = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nConnection: close\r\n"
                 "Content-Length: 2\r\n\r\nok"},
      {.label = "HTTP/1.0", .answer = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"},
      {.label = "bytes beyond the body", .answer = std::string(kOkTwice)},
      {.label = "bytes beyond a chunked body",
       .answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\nok"},
      {.label = "body to a HEAD request", .method = "HEAD", .answer = std::string(kOk), .body = ""},
      {.label = "body to a 204", .answer = "HTTP/1.1 204 No Content\r\n\r\nok", .body = ""},
      {.label = "ended by the end of the stream",
       .answer = "HTTP/1.1 200 OK\r\n\r\nok",
       .close = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    KeepAliveBackend backend(
        [&](std::string_view, std::size_t) { return Reply{.bytes = c.answer, .close = c.close}; });
    const UpstreamIdentity identity;
    test_support::run_async([&](asio::io_context&) -> asio::awaitable<void> {
      for (int i = 0; i < 2; ++i) {
        UpstreamRequest request = pooled_request(backend.port(), identity);
        request.method = c.method;
        if (!c.pooled) request.pool_identity = 0;
        EXPECT_EQ(co_await exchange(std::move(request)), c.body);
      }
    });
    EXPECT_EQ(backend.requests_per_connection(), (std::vector<std::size_t>{1, 1}));
  }
}

// An answer that echoes the request's target.
std::string echo_answer(std::string_view target) {
  return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", target.size(), target);
}

// The warnings that a run is no longer trusted.
std::vector<std::string> distrust_warnings(const test_support::LogCapture& logged) {
  std::vector<std::string> found;
  for (const auto& event : logged.events()) {
    if (event.level == log::Level::Warn && event.target == "tesmari::net::upstream_pool") {
      found.push_back(event.message);
    }
  }
  return found;
}

// A back-end that sends bytes where no answer is due, once, to "/first": the connection
// they came on closes, the run's later requests each go on a new connection (and get
// their own answers), one warning names the run, and a new run of the back-end is
// trusted again.
TEST(UpstreamPool, RunThatSentUnaskedBytesIsNoLongerReused) {
  const struct {
    const char* label;
    bool beyond_the_answer;  // else a second answer while the connection is idle
  } cases[] = {{"bytes on an idle connection", false}, {"bytes beyond an answer's end", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    KeepAliveBackend backend([&](std::string_view target, std::size_t) {
      const std::string answer = echo_answer(target);
      if (target != "/first") return Reply{.bytes = answer};
      if (c.beyond_the_answer) return Reply{.bytes = answer + answer};
      return Reply{.bytes = answer, .stray = answer};
    });
    const test_support::LogCapture logged;
    const UpstreamIdentity identity("stray-model");
    test_support::run_async([&](asio::io_context&) -> asio::awaitable<void> {
      EXPECT_EQ(co_await exchange(pooled_request(backend.port(), identity, "/first")), "/first");
      EXPECT_TRUE(
          co_await test_support::eventually([&] { return backend.open_connections() == 0; }, test_support::kPatience))
          << "the connection that carried unasked bytes is still open";
      for (const char* target : {"/second", "/third"}) {
        EXPECT_EQ(co_await exchange(pooled_request(backend.port(), identity, target)), target);
      }
      const UpstreamIdentity next_run;
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(co_await exchange(pooled_request(backend.port(), next_run, "/again")), "/again");
      }
    });
    EXPECT_EQ(backend.requests_per_connection(), (std::vector<std::size_t>{1, 1, 1, 2}));
    const auto warnings = distrust_warnings(logged);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with(fmt::format(
        "Model 'stray-model' at 127.0.0.1:{} sent bytes where no answer was due", backend.port())))
        << warnings[0];
  }
}

// Unasked bytes that came while the event loop was busy, before the idle watch could see
// them: the connection is looked at as it is taken, and the bytes never pass for the next
// request's answer.
TEST(UpstreamPool, UnaskedBytesTheEventLoopHasNotSeenAreNotTakenForAnAnswer) {
  KeepAliveBackend backend([](std::string_view target, std::size_t) {
    const std::string answer = echo_answer(target);
    return Reply{.bytes = answer, .stray = answer};
  });
  const test_support::LogCapture logged;
  const UpstreamIdentity identity;
  // One thread, blocked while the back-end sends: the idle connection's watch cannot run.
  asio::io_context context;
  test_support::run_awaitable(context, [&]() -> asio::awaitable<void> {
    EXPECT_EQ(co_await exchange(pooled_request(backend.port(), identity, "/first")), "/first");
    const auto deadline = std::chrono::steady_clock::now() + test_support::kPatience;
    while (backend.strays_sent() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(co_await exchange(pooled_request(backend.port(), identity, "/second")), "/second");
  }());
  EXPECT_EQ(backend.requests_per_connection(), (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(distrust_warnings(logged).size(), 1u);
}

TEST(UpstreamPool, ConnectionClosedByTheBackEndBetweenRequestsIsNotUsed) {
  KeepAliveBackend backend([](std::string_view, std::size_t) {
    return Reply{.bytes = std::string(kOk), .close = true};
  });
  const UpstreamIdentity identity;
  test_support::run_async([&](asio::io_context&) -> asio::awaitable<void> {
    EXPECT_EQ(co_await exchange(pooled_request(backend.port(), identity)), "ok");
    EXPECT_TRUE(co_await test_support::eventually([&] { return backend.open_connections() == 0; },
                                                  test_support::kPatience));
    EXPECT_EQ(co_await exchange(pooled_request(backend.port(), identity)), "ok");
  });
  EXPECT_EQ(backend.requests_per_connection(), (std::vector<std::size_t>{1, 1}));
}

// The back-end closes the idle connection while the event loop is busy, before its watch
// could see it: the connection is looked at as it is taken, and the request goes on a new
// one.
TEST(UpstreamPool, ConnectionClosedBeforeTheEventLoopSawItIsNotUsed) {
  KeepAliveBackend backend([](std::string_view, std::size_t) {
    return Reply{.bytes = std::string(kOk), .close = true};
  });
  const UpstreamIdentity identity;
  // One thread, blocked while the back-end closes: the idle connection's watch cannot run.
  asio::io_context context;
  test_support::run_awaitable(context, [&]() -> asio::awaitable<void> {
    EXPECT_EQ(co_await exchange(pooled_request(backend.port(), identity)), "ok");
    const auto deadline = std::chrono::steady_clock::now() + test_support::kPatience;
    while (backend.open_connections() != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(co_await exchange(pooled_request(backend.port(), identity)), "ok");
  }());
  EXPECT_EQ(backend.requests_per_connection(), (std::vector<std::size_t>{1, 1}));
}

// The back-end reads the head of a request on a reused connection and resets it, the body
// unread: writing the request fails, and it goes once more on a new connection.
TEST(UpstreamPool, RequestWhoseWritingFailedGoesOnceMore) {
  KeepAliveBackend backend([](std::string_view, std::size_t index) {
    if (index == 1) return Reply{.bytes = "", .close = true, .reset = true, .before_body = true};
    return Reply{.bytes = std::string(kOk)};
  });
  const UpstreamIdentity identity;
  test_support::run_async([&](asio::io_context&) -> asio::awaitable<void> {
    EXPECT_EQ(co_await exchange(pooled_request(backend.port(), identity)), "ok");
    // More than the socket takes before the back-end's reset comes.
    UpstreamRequest request = pooled_request(backend.port(), identity);
    request.body = std::string(std::size_t{16} << 20, 'x');
    EXPECT_EQ(co_await exchange(std::move(request)), "ok");
  });
  EXPECT_EQ(backend.requests_per_connection(), (std::vector<std::size_t>{1, 1}));
}

// The back-end reads a request on a reused connection, keeps it a while and ends the
// connection without an answer: it may have acted on the request, which goes again only
// when it is a GET or HEAD.
TEST(UpstreamPool, RequestReadByTheBackEndGoesAgainOnlyWhenRepeatable) {
  const struct {
    std::string method;
    bool reset;
    bool sent_again;
  } cases[] = {
      {"POST", false, false}, {"POST", true, false}, {"PUT", true, false},
      {"GET", false, true},   {"GET", true, true},   {"HEAD", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}, {}", c.method, c.reset ? "reset" : "closed"));
    KeepAliveBackend backend([&](std::string_view, std::size_t index) {
      if (index == 1) return Reply{.bytes = "", .close = true, .delay = 100ms, .reset = c.reset};
      // No body to a HEAD request: a body would end the trust in the run.
      if (c.method == "HEAD") return Reply{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n"};
      return Reply{.bytes = std::string(kOk)};
    });
    const UpstreamIdentity identity;
    test_support::run_async([&](asio::io_context&) -> asio::awaitable<void> {
      for (int i = 0; i < 2; ++i) {
        UpstreamRequest request = pooled_request(backend.port(), identity);
        request.method = c.method;
        if (c.method == "GET" || c.method == "HEAD") request.body.clear();
        const std::string answer = co_await exchange(std::move(request));
        if (i == 0 || c.sent_again) {
          EXPECT_EQ(answer, c.method == "HEAD" ? "" : "ok");
        } else {
          EXPECT_TRUE(answer.starts_with("error: ")) << answer;
        }
      }
    });
    EXPECT_EQ(backend.requests_per_connection(),
              c.sent_again ? (std::vector<std::size_t>{2, 1}) : (std::vector<std::size_t>{2}));
  }
}

// Once a byte of the answer has arrived, a failure is the request's own: no second try.
TEST(UpstreamPool, RequestCutInsideItsAnswerIsNotSentAgain) {
  KeepAliveBackend backend([](std::string_view, std::size_t index) {
    if (index == 1) return Reply{.bytes = "HTTP/1.1 200", .close = true};
    return Reply{.bytes = std::string(kOk)};
  });
  const UpstreamIdentity identity;
  test_support::run_async([&](asio::io_context&) -> asio::awaitable<void> {
    EXPECT_EQ(co_await exchange(pooled_request(backend.port(), identity)), "ok");
    const std::string second = co_await exchange(pooled_request(backend.port(), identity));
    EXPECT_TRUE(second.starts_with("error: ")) << second;
  });
  EXPECT_EQ(backend.requests_per_connection(), (std::vector<std::size_t>{2}));
}

TEST(UpstreamPool, AnswerAbandonedMidBodyNeverReturnsItsConnection) {
  KeepAliveBackend backend([](std::string_view target, std::size_t) {
    if (target == "/partial") {
      return Reply{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst part"};
    }
    return Reply{.bytes = std::string(kOk)};
  });
  const UpstreamIdentity identity;
  test_support::run_async([&](asio::io_context&) -> asio::awaitable<void> {
    {
      auto partial = co_await open_upstream(pooled_request(backend.port(), identity, "/partial"));
      EXPECT_TRUE(partial.has_value());
      if (partial) {
        const std::string ready = partial->take_ready();
        if (ready.empty()) {
          auto first = co_await partial->next_chunk();
          EXPECT_TRUE(first && *first);
        }
      }
    }  // dropped with 90 bytes unread
    EXPECT_EQ(co_await exchange(pooled_request(backend.port(), identity)), "ok");
  });
  EXPECT_EQ(backend.requests_per_connection(), (std::vector<std::size_t>{1, 1}));
}

TEST(UpstreamPool, BackEndRestartedOnTheSamePortNeverGetsAStaleConnection) {
  // A port of this test's own, so that nothing takes it between the two runs.
  KeepAliveBackend first(always_ok, test_support::closed_port());
  std::optional<UpstreamIdentity> first_run(std::in_place);
  test_support::run_async([&](asio::io_context&) -> asio::awaitable<void> {
    EXPECT_EQ(co_await exchange(pooled_request(first.port(), *first_run)), "ok");
    // The old back-end no longer listens but still holds its connection open; the new
    // one listens on the same port.
    first.stop_listening();
    KeepAliveBackend second(always_ok, first.port());
    const UpstreamIdentity second_run;
    EXPECT_EQ(co_await exchange(pooled_request(second.port(), second_run)), "ok");
    EXPECT_EQ(first.requests_per_connection(), (std::vector<std::size_t>{1}));
    EXPECT_EQ(second.requests_per_connection(), (std::vector<std::size_t>{1}));
    // The end of the old run closes its idle connection.
    first_run.reset();
    EXPECT_TRUE(co_await test_support::eventually([&] { return first.open_connections() == 0; },
                                                  test_support::kPatience));
  });
}

// The start of the body that came with the head is handed over without waiting, and the
// rest follows from next_chunk.
TEST(UpstreamPool, BodyBytesThatCameWithTheHeadAreReadyAtOnce) {
  const struct {
    const char* label;
    std::string answer;
  } cases[] = {
      {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world"},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    KeepAliveBackend backend(
        [&](std::string_view, std::size_t) { return Reply{.bytes = c.answer}; });
    const UpstreamIdentity identity;
    test_support::run_async([&](asio::io_context&) -> asio::awaitable<void> {
      for (int i = 0; i < 2; ++i) {
        auto response = co_await open_upstream(pooled_request(backend.port(), identity));
        EXPECT_TRUE(response.has_value());
        if (!response) co_return;
        std::string body = response->take_ready();
        for (;;) {
          auto chunk = co_await response->next_chunk();
          EXPECT_TRUE(chunk.has_value());
          if (!chunk || !*chunk) break;
          body += **chunk;
        }
        EXPECT_EQ(body, "hello world");
      }
    });
    EXPECT_EQ(backend.requests_per_connection(), (std::vector<std::size_t>{2}));
  }
}

}  // namespace
}  // namespace tesmari::net
