#pragma once
// The parser of one answer on an upstream connection: Beast's HTTP/1.1 response parser
// with every check it makes, which keeps the head as the client hands it over (no copy
// through Beast's field container) and writes body bytes straight to the end of a string
// given for each step. Used by the upstream client only (Beast stays out of every other
// header).

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/beast/http/basic_parser.hpp>

#include "net/http_message.hpp"

namespace tesmari::net {

class UpstreamAnswerParser final : public boost::beast::http::basic_parser<false> {
 public:
  // The most a head may take, status line included.
  static constexpr std::uint32_t kHeaderLimit = 64 * 1024;

  // The answer to a HEAD request ends after its head.
  explicit UpstreamAnswerParser(bool answers_head_request);

  unsigned status() const { return status_; }
  int version() const { return version_; }
  // The head received, moved out: the parser keeps an empty one.
  HttpResponseHead take_head();

  // Sends the body bytes of the following put calls to the end of `body`, at most `limit`
  // bytes in one put (the rest stays unparsed, and put reports need_buffer). `body` must
  // outlive those calls; nothing: body bytes stay unparsed.
  void body_into(std::string* body, std::size_t limit) {
    body_ = body;
    room_ = limit;
  }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, string_view, string_view, int,
                       error_code&) override {}
  void on_response_impl(int code, string_view reason, int version, error_code& error) override;
  void on_field_impl(boost::beast::http::field name, string_view name_string, string_view value,
                     error_code& error) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code& error) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& error) override;
  void on_finish_impl(error_code&) override {}

  HttpResponseHead head_;
  unsigned status_ = 0;
  int version_ = 0;
  std::string* body_ = nullptr;
  std::size_t room_ = 0;
};

}  // namespace tesmari::net
