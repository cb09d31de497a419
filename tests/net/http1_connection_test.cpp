// The HTTP/1.1 engine at the byte level: raw sockets for what well-behaved clients never
// send, and connection lifetimes seen from the kernel's socket table.
#include "net/http1_connection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "net/router.hpp"
#include "support/net_testing.hpp"
#include "support/test_server.hpp"

namespace tesmari::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using test_support::connect_to;
using test_support::kPatience;

// An answer far larger than any socket buffer, with no two equal neighbouring 8-byte words.
const std::string& big_text() {
  static const std::string text = [] {
    std::mt19937_64 random(42);
    std::string bytes(24 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
      const std::uint64_t word = random();
      std::memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
  }();
  return text;
}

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
  router.route("GET", "/big", [](Request&) -> asio::awaitable<Response> {
    co_return text_response(200, big_text());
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

// One whole answer with a content-length; `socket` stays open for the next.
std::string read_answer(asio::ip::tcp::socket& socket, std::string& pending) {
  char buffer[65536];
  std::size_t head_end;
  while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
    pending.append(buffer, socket.read_some(asio::buffer(buffer)));
  }
  const std::size_t field = pending.find("Content-Length: ");
  const std::size_t length = field < head_end ? std::stoul(pending.substr(field + 16)) : 0;
  const std::size_t end = head_end + 4 + length;
  while (pending.size() < end) pending.append(buffer, socket.read_some(asio::buffer(buffer)));
  std::string answer = pending.substr(0, end);
  pending.erase(0, end);
  return answer;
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

// What the handlers of a test did, in order, for the test thread to wait on.
class Notes {
 public:
  void add(std::string note) {
    std::lock_guard lock(mutex_);
    notes_.push_back(std::move(note));
    changed_.notify_all();
  }
  // Whether `note` has been added within `patience`, and takes it.
  bool take(const std::string& note) {
    std::unique_lock lock(mutex_);
    const bool seen = changed_.wait_for(lock, kPatience, [&] {
      return std::find(notes_.begin(), notes_.end(), note) != notes_.end();
    });
    if (seen) notes_.erase(std::find(notes_.begin(), notes_.end(), note));
    return seen;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> notes_;
};

Handler watched_service(Notes& notes) {
  Router router;
  router.route("GET", "/health",
               [](Request&) -> asio::awaitable<Response> { co_return text_response(200, "ok"); });
  router.route_any("/wait-gone", [&notes](Request& request) -> asio::awaitable<Response> {
    notes.add("entered");
    auto body = co_await request.read_body(1 << 20);
    notes.add("waiting with " + (body ? *body : body.error().message));
    co_await request.client_gone().wait();
    notes.add("left");
    co_return empty_response(204);
  });
  return router;
}

// The handler learns that the client left while it waits on something else (a slow
// back-end), whether the request is the connection's first or follows a kept-alive answer,
// and whether its body came with the head or after it.
TEST(Http1Connection, SeesTheClientLeaveWhateverCameBeforeTheWait) {
  struct Case {
    std::string_view name;
    std::string before;  // a whole exchange before the request
    std::string head;
    std::string later_body;  // sent once the handler has started
    std::string body;        // what the handler reads
  };
  const std::string keep_alive = "GET /health HTTP/1.1\r\nHost: t\r\n\r\n";
  const Case cases[] = {
      {"first request", "", "GET /wait-gone HTTP/1.1\r\nHost: t\r\n\r\n", "", ""},
      {"after a kept-alive answer", keep_alive, "GET /wait-gone HTTP/1.1\r\nHost: t\r\n\r\n", "",
       ""},
      {"body with the head", keep_alive,
       "POST /wait-gone HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello", "", "hello"},
      {"body after the head", keep_alive,
       "POST /wait-gone HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nhello", "world",
       "helloworld"},
      {"chunked body after the head", "",
       "POST /wait-gone HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
       "5\r\nworld\r\n0\r\n\r\n", "helloworld"},
  };
  Notes notes;
  test_support::TestServer server(watched_service(notes));
  asio::io_context io;
  for (const Case& c : cases) {
    auto socket = connect_to(io, server.port());
    std::string pending;
    if (!c.before.empty()) {
      asio::write(socket, asio::buffer(c.before));
      EXPECT_TRUE(read_answer(socket, pending).starts_with("HTTP/1.1 200")) << c.name;
    }
    asio::write(socket, asio::buffer(c.head));
    ASSERT_TRUE(notes.take("entered")) << c.name;
    asio::write(socket, asio::buffer(c.later_body));
    ASSERT_TRUE(notes.take("waiting with " + c.body)) << c.name;
    socket.close();
    EXPECT_TRUE(notes.take("left")) << c.name;
  }
}

// A request sent right behind the previous one, its body still arriving in pieces after the
// first answer: the bytes read ahead while the first answer was made and those that follow
// make up the body, in order.
TEST(Http1Connection, ReadsABodyThatArrivesInPiecesBehindAPipelinedRequest) {
  struct Case {
    std::string_view name;
    std::string head_and_start;
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {"sized",
       "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 15\r\n\r\nabc",
       {"defg", "hijkl", "mno"}},
      {"chunked",
       "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n4",
       {"\r\ndefg\r\n", "5\r\nhijkl\r\n3\r\nmno", "\r\n0\r\n\r\n"}},
  };
  test_support::TestServer server(small_service());
  asio::io_context io;
  for (const Case& c : cases) {
    auto socket = connect_to(io, server.port());
    asio::write(socket, asio::buffer("GET /health HTTP/1.1\r\nHost: t\r\n\r\n" + c.head_and_start));
    std::string pending;
    EXPECT_TRUE(read_answer(socket, pending).ends_with("{\"status\":\"ok\"}")) << c.name;
    for (const std::string& piece : c.rest) asio::write(socket, asio::buffer(piece));
    const std::string echoed = read_answer(socket, pending);
    EXPECT_TRUE(echoed.ends_with("\r\n\r\nabcdefghijklmno")) << c.name << ": " << echoed;
    // The connection goes on.
    asio::write(socket, asio::buffer(std::string("GET /health HTTP/1.1\r\nHost: t\r\n\r\n")));
    EXPECT_TRUE(read_answer(socket, pending).ends_with("{\"status\":\"ok\"}")) << c.name;
  }
}

// An answer larger than the socket takes at once goes out whole and in order, and the
// connection serves the next request after it.
TEST(Http1Connection, SendsAnAnswerLargerThanTheSocketBufferWholeAndKeepsTheConnection) {
  test_support::TestServer server(small_service());
  asio::io_context io;
  auto socket = connect_to(io, server.port());
  const std::string request = "GET /big HTTP/1.1\r\nHost: t\r\n\r\n";
  asio::write(socket, asio::buffer(request));
  std::string pending;
  const std::string answer = read_answer(socket, pending);
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 200);
  EXPECT_TRUE(answer.ends_with("\r\n\r\n" + big_text()));
  asio::write(socket, asio::buffer(std::string("GET /health HTTP/1.1\r\nHost: t\r\n\r\n")));
  EXPECT_TRUE(read_answer(socket, pending).ends_with("{\"status\":\"ok\"}"));
}

}  // namespace
}  // namespace tesmari::net
