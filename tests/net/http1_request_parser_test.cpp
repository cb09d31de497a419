#include "net/http1_request_parser.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

namespace tesmari::net {
namespace {

namespace http = boost::beast::http;

constexpr std::uint32_t kHeaderLimit = 1024;

// What a parser made of a head, fed `step` bytes at a time as the server feeds its reads.
struct Parsed {
  boost::beast::error_code error;
  bool head_done = false;
  std::string method, target;
  unsigned version = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  bool keep_alive = false;
  bool operator==(const Parsed&) const = default;
};

template <typename Parser>
boost::beast::error_code feed(Parser& parser, std::string_view text, std::size_t step) {
  parser.header_limit(kHeaderLimit);
  std::string pending;
  boost::beast::error_code ec;
  for (std::size_t at = 0; at < text.size() && !parser.is_header_done(); at += step) {
    pending += text.substr(at, step);
    const std::size_t used = parser.put(boost::asio::buffer(pending), ec);
    pending.erase(0, used);
    if (ec == http::error::need_more) ec = {};
    if (ec) break;
  }
  return ec;
}

Parsed with_ours(std::string_view text, std::size_t step) {
  Http1RequestParser parser;
  Parsed parsed;
  parsed.error = feed(parser, text, step);
  parsed.head_done = parser.is_header_done();
  if (parsed.error || !parsed.head_done) return parsed;
  const RequestHead& head = parser.head();
  parsed.method = head.method;
  parsed.target = head.target;
  parsed.version = parser.version();
  for (const auto& field : head.headers) parsed.fields.emplace_back(field.name, field.value);
  parsed.keep_alive = parser.wants_keep_alive();
  return parsed;
}

Parsed with_beast(std::string_view text, std::size_t step) {
  http::request_parser<http::empty_body> parser;
  Parsed parsed;
  parsed.error = feed(parser, text, step);
  parsed.head_done = parser.is_header_done();
  if (parsed.error || !parsed.head_done) return parsed;
  const auto& message = parser.get();
  parsed.method = std::string(message.method_string());
  parsed.target = std::string(message.target());
  parsed.version = message.version();
  for (const auto& field : message) {
    parsed.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  parsed.keep_alive = message.keep_alive();
  return parsed;
}

// The head as Beast's own request parser reads it, whole or in pieces, malformed heads
// included: the same error, or the same method, target, version, fields in the same
// order and keep-alive.
TEST(Http1RequestParser, ReadsEveryHeadAsBeastsOwnParser) {
  const std::string many_fields = [] {
    std::string head = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 40; ++i)
      head += "X-" + std::to_string(i % 7) + ": " + std::to_string(i) + "\r\n";
    return head + "\r\n";
  }();
  const std::string oversized =
      "GET / HTTP/1.1\r\nX: " + std::string(kHeaderLimit, 'a') + "\r\n\r\n";
  const std::pair<std::string_view, bool> heads[] = {
      {"POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
       "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
       true},
      {"GET /a?b=c HTTP/1.1\r\nA: 1\r\nB:  2 \t\r\na: 3\r\nC: 4\r\nb: 5\r\nA:\r\n\r\n", true},
      {"GET http://localhost:9/health HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
      {"GET / HTTP/1.0\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nConnection: upgrade, close\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nConnection: keep-alive\r\nconnection: close\r\n\r\n", true},
      {"PROPFIND /v1/files HTTP/1.1\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n",
       true},
      {many_fields, true},
      {"GET / HTTP/1.1 x\r\n\r\n", false},
      {"GET / HTTP/2.0\r\n\r\n", false},
      {"GET  / HTTP/1.1\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", false},
      {"GET / HTTP/1.1\nX: y\n\n", false},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", false},
      {"POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n", false},
      {oversized, false},
  };
  for (const auto& [head, well_formed] : heads) {
    for (const std::size_t step : {head.size(), std::size_t{1}, std::size_t{7}}) {
      const Parsed ours = with_ours(head, step);
      EXPECT_EQ(ours, with_beast(head, step)) << head.substr(0, 80) << " step " << step;
      EXPECT_EQ(ours.head_done && !ours.error, well_formed)
          << head.substr(0, 80) << " step " << step;
    }
  }
}

TEST(Http1RequestParser, ExpectsContinueOnlyFromAnHttp11Client) {
  const std::pair<std::string_view, bool> cases[] = {
      {"POST / HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 1\r\n\r\n", true},
      {"POST / HTTP/1.1\r\nExpect: 100-continue, x\r\nContent-Length: 1\r\n\r\n", false},
      {"POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\n", false},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\n", false},
  };
  for (const auto& [head, expected] : cases) {
    Http1RequestParser parser;
    ASSERT_FALSE(feed(parser, head, head.size())) << head;
    EXPECT_EQ(parser.expects_continue(), expected) << head;
  }
}

TEST(Http1RequestParser, CopiesAChunkedBodyIntoTheRoomItIsGiven) {
  Http1RequestParser parser;
  const std::string_view message =
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  std::string pending(message);
  boost::beast::error_code ec;
  pending.erase(0, parser.put(boost::asio::buffer(pending), ec));
  ASSERT_TRUE(parser.is_header_done());
  std::string body;
  char room[4];
  while (!parser.is_done()) {
    parser.give_body_room(room, sizeof room);
    pending.erase(0, parser.put(boost::asio::buffer(pending), ec));
    ASSERT_TRUE(!ec || ec == http::error::need_buffer) << ec.message();
    body.append(room, sizeof room - parser.body_room_left());
  }
  EXPECT_EQ(body, "hello world");
}

}  // namespace
}  // namespace tesmari::net
