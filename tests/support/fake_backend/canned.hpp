#pragma once
// The fake back-end's canned chat answers, for benchmarks: the wire bytes of a chat
// completion and of a streamed answer are rendered once at start, and a chat request is
// answered without parsing its body, so that the back-end is never what a benchmark
// measures. The body is read in fixed-size pieces and thrown away past its first 64 KiB,
// which makes a large upload cost the back-end no memory.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "settings.hpp"

namespace fake_backend {

class CannedAnswers {
 public:
  explicit CannedAnswers(const Settings& settings);

  // Reads the body of the chat request whose head `header` holds and answers it: a
  // stream when the body's first 64 KiB hold "stream": true, otherwise the completion.
  // False when the connection is to be closed.
  boost::asio::awaitable<bool> answer(
      boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
      boost::beast::http::request_parser<boost::beast::http::empty_body>&& header) const;

 private:
  boost::asio::awaitable<bool> send_stream(boost::beast::tcp_stream& stream, bool keep_alive) const;

  std::string completion_;        // head (keep-alive) and body
  std::string completion_close_;  // head with "Connection: close" and body
  std::string stream_head_;
  std::string stream_head_close_;
  std::vector<std::string> events_;  // each one chunk of the chunked encoding
  std::string done_;                 // "[DONE]" and the last chunk
  unsigned delay_ms_;
};

}  // namespace fake_backend
