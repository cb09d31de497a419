#pragma once
// Beast's HTTP/1.x request parser, with the head written straight into a RequestHead
// (one copy of each field, none of Beast's own field containers) and a chunked body
// copied into room the reader gives. Internal to the HTTP/1.1 engine.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/beast/http/basic_parser.hpp>

#include "net/request.hpp"

namespace tesmari::net {

class Http1RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  // The head read so far; whole once is_header_done(). Fields that share a name stand
  // together, at the place of the first of them (as Beast's own field container keeps them).
  RequestHead& head() { return head_; }
  const RequestHead& head() const { return head_; }
  // What the head says, kept when the head is moved out. 10 or 11.
  unsigned version() const { return version_; }
  // Whether the client asks to keep the connection open: by the first "connection"
  // header's "close" (HTTP/1.1) or "keep-alive" (HTTP/1.0).
  bool wants_keep_alive() const { return wants_keep_alive_; }
  // Whether an HTTP/1.1 client waits for "100 Continue" before it sends the body.
  bool expects_continue() const { return expects_continue_; }

  // Where the next body bytes go; what is left of that room after a put.
  void give_body_room(char* data, std::size_t size) {
    room_ = data;
    room_left_ = size;
  }
  std::size_t body_room_left() const { return room_left_; }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;
  using field = boost::beast::http::field;
  using verb = boost::beast::http::verb;

  void on_request_impl(verb method, string_view method_text, string_view target, int version,
                       error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(field name, string_view name_text, string_view value, error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override;
  void on_finish_impl(error_code&) override {}

  RequestHead head_;
  unsigned version_ = 11;
  bool repeated_name_ = false;  // some field name may have come more than once
  bool wants_keep_alive_ = false;
  bool expects_continue_ = false;
  char* room_ = nullptr;
  std::size_t room_left_ = 0;
};

}  // namespace tesmari::net
