/*
 * Checks the bytes of an HTTP/1 response head: the status line, the handler's headers that survive
 * filtering, then the framing and connection fields the server adds itself. Each expectation
 * compares the whole head, so a change in order, spacing or letter case fails as well. One test
 * varies the headers under fixed framing; the other keeps an empty response and varies version,
 * status, framing, length and keep-alive.
 */
#include "net/answer_head.hpp"

#include <gtest/gtest.h>

#include "net/exchange.hpp"

namespace tesmari::net {
namespace {

Response answer_with(std::uint16_t status, std::initializer_list<Headers::Entry> headers) {
  Response response = empty_response(status);
  for (const auto& header : headers) response.headers.append(header.name, header.value);
  return response;
}

TEST(AnswerHead, DropsConnectionHeadersSplittingHeadersAndTheHandlersLength) {
  using namespace std::string_literals;
  // Names match whole and in any letter case, so x-upgrades stays while upgrade goes. The CR, LF
  // and NUL bytes sit early, late and just past eight or sixteen characters. The s suffix keeps
  // the NUL, where a plain literal would end. In x-high-bytes, 0x8d, 0x8a and 0x80 are CR, LF and
  // NUL with the top bit set, and must pass.
  const Response response =
      answer_with(200, {{"content-type", "application/json"},
                        {"Connection", "close"},
                        {"KEEP-ALIVE", "5"},
                        {"proxy-connection", "x"},
                        {"Transfer-Encoding", "gzip"},
                        {"upgrade", "h2c"},
                        {"Content-Length", "99"},
                        {"x-split", "a\r\nb: c"},
                        {"x-nul", "a\0b"s},
                        {"x-\nname", "v"},
                        {"x-long-split", "0123456789\nabcdef"},
                        {"x-cr-last", "12345678\r"},
                        {"x-nul-long", "0123456789abcdef\0"s},
                        {"x-eight-\r", "v"},
                        {"x-high-bytes", "\x8d\x8a\x80 \x0b\x0c\x0e\x09 \x8d\x8a"},
                        {"", "nameless"},
                        {"x-upgrades", "kept"},
                        {"x-last", "kept too"}});
  // The handler's 99 gives way to the 12 passed here.
  EXPECT_EQ(answer_head(11, response, Framing::Length, 12, true),
            "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n"
            "x-high-bytes: \x8d\x8a\x80 \x0b\x0c\x0e\x09 \x8d\x8a\r\nx-upgrades: kept\r\n"
            "x-last: kept too\r\nContent-Length: 12\r\n\r\n");
}

TEST(AnswerHead, FramingAndConnectionFollowTheVersion) {
  struct Case {
    unsigned version;
    std::uint16_t status;
    Framing framing;
    // Without a value no Content-Length is written; zero is still written out.
    std::optional<std::uint64_t> length;
    bool keep_alive;
    std::string_view head;
  };
  // Only a departure from the version's default is spelled out: close on 1.1, keep-alive on 1.0.
  // The longest length is the largest 64-bit value, 20 digits.
  const Case cases[] = {
      {11, 404, Framing::Length, 0, false,
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {11, 200, Framing::Length, std::nullopt, true, "HTTP/1.1 200 OK\r\n\r\n"},
      {11, 200, Framing::Chunked, std::nullopt, true,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {10, 200, Framing::Close, std::nullopt, false, "HTTP/1.0 200 OK\r\n\r\n"},
      {10, 503, Framing::Length, 18446744073709551615u, true,
       "HTTP/1.0 503 Service Unavailable\r\nContent-Length: 18446744073709551615\r\n"
       "Connection: keep-alive\r\n\r\n"},
      {11, 299, Framing::Length, 1, true,
       "HTTP/1.1 299 <unknown-status>\r\nContent-Length: 1\r\n\r\n"},
      {11, 999, Framing::Length, 1, true,
       "HTTP/1.1 999 <unknown-status>\r\nContent-Length: 1\r\n\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answer_head(c.version, empty_response(c.status), c.framing, c.length, c.keep_alive),
              c.head)
        << c.head;
  }
}

}  // namespace
}  // namespace tesmari::net
