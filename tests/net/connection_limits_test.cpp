// How long a connection may keep the server waiting: a head sent too slowly and an idle
// connection are closed, over HTTP/1.1 and HTTP/2, and a request body sent too slowly
// ends its request; an answer in progress is never cut, however long it takes. The limits
// are made short so that the cases run quickly.
#include "net/connection_limits.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "net/router.hpp"
#include "platform/platform.hpp"
#include "support/child_process.hpp"
#include "support/net_testing.hpp"
#include "support/paced_sender.hpp"
#include "support/raw_http2_client.hpp"
#include "support/test_server.hpp"

namespace tesmari::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using test_support::connect_to;
using test_support::kPatience;
constexpr ConnectionLimits kShortLimits{300ms, 300ms, 300ms};
// Well past the limits.
constexpr auto kLongerThanTheLimits = 1200ms;

asio::awaitable<void> pause(std::chrono::milliseconds time) {
  asio::steady_timer timer(co_await asio::this_coro::executor, time);
  co_await timer.async_wait(asio::use_awaitable);
}

Handler slow_service() {
  Router router;
  router.route("GET", "/health",
               [](Request&) -> asio::awaitable<Response> { co_return text_response(200, "ok\n"); });
  // Thinks longer than the limits before the head of its answer (and leaves a request
  // body unread).
  const auto answer_late = [](Request&) -> asio::awaitable<Response> {
    co_await pause(kLongerThanTheLimits);
    co_return text_response(200, "late\n");
  };
  router.route("GET", "/slow-answer", answer_late);
  router.route("POST", "/slow-answer", answer_late);
  router.route("POST", "/read-body", [](Request& request) -> asio::awaitable<Response> {
    const auto body = co_await request.read_body();
    co_return body ? text_response(200, "read\n") : text_response(400, body.error().message);
  });
  // A stream that lasts longer than the limits, with gaps longer than them too.
  router.route("GET", "/slow-stream", [](Request&) -> asio::awaitable<Response> {
    co_return stream_response(
        200, Headers(), make_body_stream([sent = 0]() mutable -> asio::awaitable<BodyPull> {
          if (sent == 3) co_return std::optional<std::string>();
          co_await pause(kLongerThanTheLimits / 2);
          ++sent;
          co_return std::optional<std::string>("tick " + std::to_string(sent) + "\n");
        }));
  });
  return router;
}

// Reads until the server closes the connection (true), or gives up after `patience`
// without a close (false); `received` gets what the server sent.
bool server_closes(asio::ip::tcp::socket& socket, std::string& received) {
  timeval patience{std::chrono::duration_cast<std::chrono::seconds>(kPatience).count(), 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  boost::system::error_code ec;
  char buffer[4096];
  while (!ec) received.append(buffer, socket.read_some(asio::buffer(buffer), ec));
  return ec == asio::error::eof;
}

TEST(ConnectionLimits, ClosesConnectionsThatSendTooSlowlyOrNothing) {
  struct Case {
    std::string_view name;
    std::string sent;
  };
  const Case cases[] = {
      {"nothing at all", ""},
      {"half an HTTP/1.1 head", "GET /health HTTP/1.1\r\nHost: t\r\n"},
      {"half the HTTP/2 preface", "PRI * HTTP/2.0\r\n"},
      {"the HTTP/2 preface without SETTINGS", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"},
      {"an HTTP/1.1 request, then silence", "GET /health HTTP/1.1\r\nHost: t\r\n\r\n"},
  };
  test_support::TestServer server(slow_service(), 2, kShortLimits);
  asio::io_context io;
  for (const Case& c : cases) {
    auto socket = connect_to(io, server.port());
    if (!c.sent.empty()) asio::write(socket, asio::buffer(c.sent));
    std::string received;
    EXPECT_TRUE(server_closes(socket, received)) << c.name;
    if (c.sent.starts_with("GET") && c.sent.ends_with("\r\n\r\n")) {
      EXPECT_TRUE(received.starts_with("HTTP/1.1 200")) << c.name << ": " << received;
    } else if (!c.sent.starts_with("PRI")) {
      EXPECT_EQ(received, "") << c.name;
    }
  }
}

// Whether the server answers a GET of /health on `socket`, an answer that leaves the
// connection open; false when it closes the connection instead.
bool answers(asio::ip::tcp::socket& socket) {
  timeval patience{std::chrono::duration_cast<std::chrono::seconds>(kPatience).count(), 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(std::string_view("GET /health HTTP/1.1\r\nHost: t\r\n\r\n")),
              ec);
  std::string received;
  if (!ec) asio::read_until(socket, asio::dynamic_buffer(received), "ok\n", ec);
  return !ec;
}

// A connection past its place's bounds is closed at once, unread, while those within them
// are served: one remote address and remote peers together hold no more than their bounds,
// the rest of the total stays for the machine's own clients, and a connection that ends
// gives its part back.
TEST(ConnectionLimits, ServesAConnectionOnlyWithinTheBoundsOfItsPlace) {
  ConnectionLimits limits;
  limits.connections = {.total = 4, .remote = 2, .per_remote_address = 1};
  test_support::TestServer server(slow_service(), 2, limits);
  asio::io_context io;
  struct Case {
    std::string_view source;
    bool served;
  };
  const Case cases[] = {
      {"127.0.0.2", true}, {"127.0.0.2", false}, {"127.0.0.3", true},  {"127.0.0.4", false},
      {"127.0.0.1", true}, {"127.0.0.1", true},  {"127.0.0.1", false},
  };
  std::vector<asio::ip::tcp::socket> held;
  for (const Case& c : cases) {
    held.push_back(connect_to(io, server.port(), c.source));
    EXPECT_EQ(answers(held.back()), c.served)
        << "connection " << held.size() << " from " << c.source;
  }
  held.front().close();
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  bool served_again = false;
  while (!served_again && std::chrono::steady_clock::now() < deadline) {
    auto again = connect_to(io, server.port(), "127.0.0.2");
    served_again = answers(again);
    if (!served_again) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(served_again) << "the address's connection ended, and its part stays taken";
}

TEST(ConnectionLimits, EndsARequestWhoseBodyComesTooSlowlyWith408) {
  struct Case {
    std::string_view name;
    std::vector<std::string> pieces;  // sent 50 ms apart
    std::string_view answer;
  };
  // A head, then its body a piece at a time: far more than the limits allow.
  const auto trickle = [](std::string head, std::string piece) {
    std::vector<std::string> pieces(1000, piece);
    pieces.front() = std::move(head);
    return pieces;
  };
  const Case cases[] = {
      {"a sized body a byte at a time",
       trickle("POST /read-body HTTP/1.1\r\nHost: t\r\nContent-Length: 100000\r\n\r\n", "x"),
       "HTTP/1.1 408 "},
      {"a chunked body a byte at a time",
       trickle("POST /read-body HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n",
               "1\r\nx\r\n"),
       "HTTP/1.1 408 "},
      {"part of a body, then nothing",
       {"POST /read-body HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\nabc"},
       "HTTP/1.1 408 "},
      // Only a wait for the body counts: the answer is the handler's, late as it is.
      {"a body that its handler leaves unread",
       {"POST /slow-answer HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\nabc"},
       "HTTP/1.1 200 "},
  };
  test_support::TestServer server(slow_service(), 2, kShortLimits);
  for (const Case& c : cases) {
    const auto exchange = test_support::send_paced(server.port(), c.pieces, 50ms, kPatience);
    EXPECT_TRUE(exchange.closed) << c.name;
    EXPECT_TRUE(exchange.received.starts_with(c.answer)) << c.name << ": " << exchange.received;
  }
}

TEST(ConnectionLimits, ClosesAnIdleHttp2ConnectionWithGoaway) {
  test_support::TestServer server(slow_service(), 2, kShortLimits);
  test_support::RawHttp2Client client(server.port());
  const std::int32_t id = client.get("/health");
  client.pump(kPatience, id);
  EXPECT_EQ(client.result(id).body, "ok\n");
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (client.connection_open() && std::chrono::steady_clock::now() < deadline) {
    client.pump(100ms);
  }
  EXPECT_FALSE(client.connection_open());
}

class AnswerInProgress : public ::testing::TestWithParam<bool> {};

TEST_P(AnswerInProgress, IsNeverCut) {
  if (!platform::find_program("curl")) GTEST_SKIP() << "curl is not installed";
  test_support::TestServer server(slow_service(), 2, kShortLimits);
  // One client per answer (curl 7.88 cannot reuse an HTTP/2 prior-knowledge connection),
  // both at once.
  auto curl = [&](std::string_view path) {
    std::vector<std::string> argv = {"curl", "--silent", "--show-error", "--no-buffer"};
    if (GetParam()) argv.push_back("--http2-prior-knowledge");
    argv.push_back(server.url(path));
    return std::make_unique<test_support::ChildProcess>(argv);
  };
  const auto slow_answer = curl("/slow-answer");
  const auto slow_stream = curl("/slow-stream");
  EXPECT_EQ(slow_answer->read_rest(), "late\n");
  EXPECT_EQ(slow_stream->read_rest(), "tick 1\ntick 2\ntick 3\n");
  EXPECT_EQ(slow_answer->wait(), 0);
  EXPECT_EQ(slow_stream->wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Protocols, AnswerInProgress, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Http2" : "Http1"; });

}  // namespace
}  // namespace tesmari::net
