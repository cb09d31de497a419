// The HTTP/1.1 engine at the byte level: raw sockets for what well-behaved clients never
// send, and connection lifetimes seen from the kernel's socket table.
#include "net/http1_connection.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "net/router.hpp"
#include "support/test_server.hpp"

namespace tesmari::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr auto kPatience = 10s;

Handler small_service() {
  Router router;
  router.route("GET", "/health", [](Request&) -> asio::awaitable<Response> {
    co_return text_response(200, "{\"status\":\"ok\"}");
  });
  router.route("POST", "/echo", [](Request& request) -> asio::awaitable<Response> {
    auto body = co_await request.read_body(1 << 20);
    if (!body) co_return text_response(413, body.error().message);
    co_return text_response(200, *body);
  });
  return router;
}

// Sockets of this process's server on `port` that the client has closed but the server
// has not (TCP state CLOSE-WAIT, 08 in the kernel's table).
int close_wait_sockets(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    const auto local_port = std::stoul(local.substr(colon + 1), nullptr, 16);
    if (local_port == port && state == "08") ++count;
  }
  return count;
}

// Polls `condition` until it holds or `patience` has passed; returns its last value.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds patience = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

asio::ip::tcp::socket connect_to(asio::io_context& io, std::uint16_t port) {
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  return socket;
}

// Everything the server sends until it closes the connection.
std::string read_to_close(asio::ip::tcp::socket& socket) {
  std::string received;
  boost::system::error_code ec;
  char buffer[4096];
  while (!ec) received.append(buffer, socket.read_some(asio::buffer(buffer), ec));
  return received;
}

TEST(Http1Connection, KeepAliveClientsClosingRightAfterTheAnswerLeaveNoSocketOpen) {
  test_support::TestServer server(small_service());
  asio::io_context io;
  const std::string request = "GET /health HTTP/1.1\r\nHost: t\r\n\r\n";
  for (int i = 0; i < 200; ++i) {
    auto socket = connect_to(io, server.port());
    asio::write(socket, asio::buffer(request));
    std::string answer;
    char buffer[1024];
    while (answer.find("{\"status\":\"ok\"}") == std::string::npos) {
      answer.append(buffer, socket.read_some(asio::buffer(buffer)));
    }
    socket.close();
  }
  EXPECT_TRUE(eventually([&] { return close_wait_sockets(server.port()) == 0; }))
      << close_wait_sockets(server.port()) << " sockets left in CLOSE-WAIT";
}

// Heads that a lenient reader would take in a way the client did not mean: refused, and
// the connection closed so that no further bytes are read as a request.
TEST(Http1Connection, RefusesTransferCodingsItCannotReadAndFoldedHeaders) {
  struct Case {
    std::string_view name;
    std::string head;
    std::string_view status;
  };
  const Case cases[] = {
      {"gzip before chunked",
       "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", "501"},
      {"chunked twice",
       "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", "501"},
      {"gzip alone", "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\n", "501"},
      {"two fields",
       "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: "
       "chunked\r\n\r\n",
       "501"},
      {"folded header", "GET /health HTTP/1.1\r\nHost: t\r\nX-Long: one\r\n two\r\n\r\n", "400"},
      {"folded with a tab", "GET /health HTTP/1.1\r\nHost: t\r\nX-Long: one\r\n\ttwo\r\n\r\n",
       "400"},
  };
  test_support::TestServer server(small_service());
  asio::io_context io;
  for (const Case& c : cases) {
    auto socket = connect_to(io, server.port());
    asio::write(socket, asio::buffer(c.head + "5\r\nhello\r\n0\r\n\r\n"));
    const std::string answer = read_to_close(socket);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::string(c.status)))
        << c.name << ": " << answer;
    EXPECT_EQ(answer.find("hello"), std::string::npos) << c.name << ": " << answer;
  }
  // Plain chunked still reads.
  auto socket = connect_to(io, server.port());
  asio::write(socket,
              asio::buffer("POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: Chunked\r\n"
                           "Connection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n"));
  const std::string answer = read_to_close(socket);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_TRUE(answer.ends_with("hello")) << answer;
}

}  // namespace
}  // namespace tesmari::net
