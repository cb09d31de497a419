/*
 * Builds the head in one pass over a single string: it first adds up an upper bound for the size,
 * then writes status line, headers, framing and connection lines straight into the string's
 * buffer, and finally cuts it to what was written. Reason phrases come from a table filled on
 * first use.
 */
#include "net/answer_head.hpp"

#include <array>

#include <boost/beast/http/status.hpp>

#include "net/exchange.hpp"
#include "net/head_writer.hpp"

namespace tesmari::net {

namespace {

constexpr std::uint16_t kFirstStatus = 100;
constexpr std::uint16_t kLastStatus = 999;

// The reason phrase of every three-digit status, looked up once.
std::string_view standard_reason_phrase(std::uint16_t status) {
  static const auto kPhrases = [] {
    std::array<std::string_view, kLastStatus - kFirstStatus + 1> phrases;
    for (std::size_t i = 0; i < phrases.size(); ++i) {
      phrases[i] = boost::beast::http::obsolete_reason(
          static_cast<boost::beast::http::status>(kFirstStatus + i));
    }
    return phrases;
  }();
  if (status < kFirstStatus || status > kLastStatus) {
    return boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  }
  // The table starts at status 100, so 404 reads entry 304.
  return kPhrases[status - kFirstStatus];
}

bool is_content_length(std::string_view name) {
  return name.size() == 14 && header_name_equals(name, "content-length");
}

constexpr std::string_view kLineEnd = "\r\n";
// The longest framing and connection lines with their numbers, the status line's fixed
// parts and the closing blank line.
constexpr std::size_t kFixedRoom = 128;

}  // namespace

std::string answer_head(unsigned version, const Response& response, Framing framing,
                        std::optional<std::uint64_t> length, bool keep_alive) {
  const std::string_view reason = standard_reason_phrase(response.status);
  std::size_t room = kFixedRoom + reason.size();
  // The 4 is for ": " and the line end. Headers skipped below are counted too, so the sum can only
  // be too large.
  for (const auto& header : response.headers) room += header.name.size() + header.value.size() + 4;
  std::string head;
  // The writer gets only the start of the buffer, so whatever is put below must be covered by
  // `room`; a new line needs its bytes added there or in kFixedRoom.
  head.resize_and_overwrite(room, [&](char* start, std::size_t) {
    HeadWriter out(start);
    out.put(version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ");
    out.put_number(response.status);
    out.put(" ");
    out.put(reason);
    out.put(kLineEnd);
    for (const auto& header : response.headers) {
      // A handler's own length could contradict the framing line written below.
      if (!may_send_header(header) || is_content_length(header.name)) continue;
      out.put(header.name);
      out.put(": ");
      out.put(header.value);
      out.put(kLineEnd);
    }
    // Length without a number, and Close, write no framing line.
    if (framing == Framing::Length && length) {
      out.put("Content-Length: ");
      out.put_number(*length);
      out.put(kLineEnd);
    } else if (framing == Framing::Chunked) {
      out.put("Transfer-Encoding: chunked\r\n");
    }
    if (version >= 11 && !keep_alive) out.put("Connection: close\r\n");
    if (version < 11 && keep_alive) out.put("Connection: keep-alive\r\n");
    out.put(kLineEnd);
    // The string's final size: unused room is dropped.
    return static_cast<std::size_t>(out.at() - start);
  });
  return head;
}

}  // namespace tesmari::net
