/*
 * Turns Beast's parse callbacks for one upstream answer into a head built up in memory and body
 * bytes appended to a string the caller lends. The status line callback comes first, then one call
 * per header, then the body calls, which stop taking bytes when the lent room runs out.
 */
#include "net/upstream_answer_parser.hpp"

#include <algorithm>
#include <utility>

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>

namespace tesmari::net {

namespace http = boost::beast::http;

namespace {

// Room for the heads back-ends send, so that most answers take one allocation for it.
constexpr std::size_t kUsualHeaderCount = 16;

}  // namespace

UpstreamAnswerParser::UpstreamAnswerParser(bool answers_head_request) {
  // Beast's default body limit would fail long answers; memory is bounded by the room given per
  // step instead.
  body_limit(boost::none);
  header_limit(kHeaderLimit);
  if (answers_head_request) skip(true);
}

HttpResponseHead UpstreamAnswerParser::take_head() {
  return std::exchange(head_, {});
}

void UpstreamAnswerParser::on_response_impl(int code, string_view reason, int version,
                                            error_code&) {
  // Kept apart from the head, so the status stays readable after take_head empties it.
  status_ = static_cast<unsigned>(code);
  version_ = version;
  head_.status = status_;
  // A status line without a phrase reads as the status's obsolete one.
  const string_view received =
      reason.empty() ? http::obsolete_reason(http::int_to_status(status_)) : reason;
  head_.reason = reason_phrase(status_, received);
  head_.headers.reserve(kUsualHeaderCount);
}

void UpstreamAnswerParser::on_field_impl(http::field, string_view name_string, string_view value,
                                         error_code&) {
  // Repeated names stay separate entries, in the order received.
  head_.headers.push_back({std::string(name_string), std::string(value)});
}

std::size_t UpstreamAnswerParser::on_body_impl(string_view body, error_code& error) {
  if (body_ == nullptr) {
    error = http::error::need_buffer;
    return 0;
  }
  // With room for 10 and 16 bytes offered, 10 are appended and need_buffer leaves 6 unparsed; an
  // exact fit is no error.
  const std::size_t taken = std::min(body.size(), room_);
  body_->append(body.data(), taken);
  room_ -= taken;
  if (taken != body.size()) error = http::error::need_buffer;
  return taken;
}

std::size_t UpstreamAnswerParser::on_chunk_body_impl(std::uint64_t, string_view body,
                                                     error_code& error) {
  // Chunks draw on the same room, so it bounds their sum, not each one.
  return on_body_impl(body, error);
}

}  // namespace tesmari::net
