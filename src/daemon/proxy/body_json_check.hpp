#pragma once
// Whether a request body is JSON, and within the reader's nesting limit, found in one
// pass over its bytes that builds no document.

#include <cstddef>
#include <expected>
#include <string_view>

#include <boost/container/small_vector.hpp>

#include "daemon/proxy/json_text.hpp"
#include "daemon/proxy/token_index.hpp"

namespace tesmari::daemon::proxy {

struct CheckedBody {
  // Room for the members of most bodies without a buffer of their own.
  static constexpr std::size_t kUsualMemberCount = 16;

  std::string_view value;  // the document's value, without the white space around it
  // The members of an object, in their order.
  boost::container::small_vector<json_text::Member, kUsualMemberCount> members;
  TokenIndex tokens;     // the long string tokens (keys included), objects and arrays
  bool escapes = false;  // whether some string or key holds an escape
};

// Whether a string token of the checked `body` stands for exactly `word`.
inline bool token_equals(const CheckedBody& body, std::string_view token, std::string_view word) {
  return body.escapes ? json_text::string_equals(token, word)
                      : json_text::unescaped_string_equals(token, word);
}

enum class BodyJsonFault {
  NotJson,  // the text is not one JSON value in well-formed UTF-8
  TooDeep,  // JSON whose arrays and objects nest deeper than kMaxBodyJsonDepth
};

// `body` checked as one JSON value in well-formed UTF-8 (strings without lone surrogate
// escapes), white space and a byte-order mark before it allowed, numbers of any size, and
// arrays and objects nested at most kMaxBodyJsonDepth deep: what parse_body_json reads.
std::expected<CheckedBody, BodyJsonFault> check_body_json(std::string_view body);

}  // namespace tesmari::daemon::proxy
