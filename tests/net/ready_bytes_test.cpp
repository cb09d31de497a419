// A streamed answer whose first bytes are already at hand (BodyStream::take_ready): they
// go out with the head, before the stream is asked for more, over HTTP/1.1 (framed like
// any other piece of the body) and HTTP/2 (the first DATA). What is at hand after a pull
// (BodyStream::next_ready) takes the place of further pulls.
#include <atomic>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "net/router.hpp"
#include "support/net_testing.hpp"
#include "support/raw_http2_client.hpp"
#include "support/test_server.hpp"

namespace tesmari::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using test_support::kPatience;

// Hands over "ready;" at once; its first pull waits until the test lets it go on.
class HalfReadyStream final : public BodyStream {
 public:
  explicit HalfReadyStream(OneShotEvent go_on) : go_on_(std::move(go_on)) {}
  std::string take_ready() override { return "ready;"; }
  asio::awaitable<BodyPull> next() override {
    if (pulls_++ > 0) co_return std::optional<std::string>();
    co_await go_on_.wait();
    co_return std::optional<std::string>("later;");
  }

 private:
  OneShotEvent go_on_;
  int pulls_ = 0;
};

class ReadyBytes : public ::testing::Test {
 protected:
  Handler service(std::optional<std::string> length) {
    Router router;
    router.route("GET", "/ready", [this, length](Request&) -> asio::awaitable<Response> {
      Headers headers;
      if (length) headers.append("content-length", *length);
      co_return stream_response(200, std::move(headers), std::make_unique<HalfReadyStream>(go_on_));
    });
    return router;
  }

  // Events are made on a context of their own: waiters resume on their own executors.
  asio::io_context events_;
  OneShotEvent go_on_{events_.get_executor()};
};

TEST_F(ReadyBytes, GoOutWithTheHttp1HeadBeforeTheFirstPull) {
  for (const std::optional<std::string>& length :
       {std::optional<std::string>(), std::optional<std::string>("12")}) {
    go_on_ = OneShotEvent(events_.get_executor());
    test_support::TestServer server(service(length));
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    asio::write(
        socket,
        asio::buffer(std::string("GET /ready HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")));
    std::string answer;
    char buffer[1024];
    boost::system::error_code ec;
    while (!ec && answer.find("ready;") == std::string::npos) {
      answer.append(buffer, socket.read_some(asio::buffer(buffer), ec));
    }
    ASSERT_FALSE(ec) << answer;
    go_on_.set();
    while (!ec) answer.append(buffer, socket.read_some(asio::buffer(buffer), ec));
    const std::string_view body = std::string_view(answer).substr(answer.find("\r\n\r\n") + 4);
    if (length) {
      EXPECT_NE(answer.find("Content-Length: 12\r\n"), std::string::npos) << answer;
      EXPECT_EQ(body, "ready;later;");
    } else {
      EXPECT_NE(answer.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << answer;
      EXPECT_EQ(body, "6\r\nready;\r\n6\r\nlater;\r\n0\r\n\r\n");
    }
  }
}

// Pulled once; what follows is at hand without waiting (BodyStream::next_ready): `after`,
// handed over one by one, each an empty text for the end or a piece of the body.
class ReadyAfterPullStream final : public BodyStream {
 public:
  ReadyAfterPullStream(std::vector<std::string> after, std::atomic<int>& pulls)
      : after_(std::move(after)), pulls_(pulls) {}
  asio::awaitable<BodyPull> next() override {
    ++pulls_;
    co_return std::optional<std::string>("first;");
  }
  std::optional<BodyPull> next_ready() override {
    if (pulls_ == 0 || taken_ == after_.size()) return std::nullopt;
    const std::string& next = after_[taken_++];
    if (next.empty()) return BodyPull(std::nullopt);
    return BodyPull(next);
  }

 private:
  std::vector<std::string> after_;
  std::size_t taken_ = 0;
  std::atomic<int>& pulls_;  // outlives the stream, which the server ends with the answer
};

TEST(ReadyEnd, GoesOutWithTheLastHttp1PieceAndIsNeverPulled) {
  struct Case {
    std::vector<std::string> after;
    std::string body;
  };
  const Case cases[] = {
      {{""}, "6\r\nfirst;\r\n0\r\n\r\n"},
      {{"then;", ""}, "6\r\nfirst;\r\n5\r\nthen;\r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    std::atomic<int> pulls = 0;
    std::unique_ptr<BodyStream> owned = std::make_unique<ReadyAfterPullStream>(c.after, pulls);
    Router router;
    router.route("GET", "/ready", [&owned](Request&) -> asio::awaitable<Response> {
      co_return stream_response(200, Headers{}, std::move(owned));
    });
    {
      test_support::TestServer server(router);
      asio::io_context io;
      asio::ip::tcp::socket socket(io);
      socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
      asio::write(
          socket,
          asio::buffer(std::string("GET /ready HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")));
      std::string answer;
      char buffer[1024];
      boost::system::error_code ec;
      while (!ec) answer.append(buffer, socket.read_some(asio::buffer(buffer), ec));
      EXPECT_EQ(std::string_view(answer).substr(answer.find("\r\n\r\n") + 4), c.body) << answer;
    }
    EXPECT_EQ(pulls.load(), 1) << c.body;
  }
}

TEST_F(ReadyBytes, GoOutAsTheFirstHttp2DataBeforeTheFirstPull) {
  test_support::TestServer server(service(std::nullopt));
  test_support::RawHttp2Client client(server.port());
  const std::int32_t id = client.get("/ready");
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (client.result(id).body.empty() && std::chrono::steady_clock::now() < deadline) {
    client.pump(50ms);
  }
  EXPECT_EQ(client.result(id).status, 200);
  EXPECT_EQ(client.result(id).body, "ready;");
  go_on_.set();
  client.pump(kPatience, id);
  EXPECT_EQ(client.result(id).body, "ready;later;");
}

}  // namespace
}  // namespace tesmari::net
