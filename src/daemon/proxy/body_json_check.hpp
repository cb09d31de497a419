#pragma once
// Whether a request body is JSON as parse_body_json reads it, found in one pass over its
// bytes that builds no document.

#include <optional>
#include <string_view>
#include <vector>

#include "daemon/proxy/json_text.hpp"
#include "daemon/proxy/long_string_index.hpp"

namespace tesmari::daemon::proxy {

struct CheckedBody {
  std::string_view value;  // the document's value, without the white space around it
  std::vector<json_text::Member> members;  // the members of an object, in their order
  LongStringIndex long_strings;            // the long string tokens, keys included
  bool escapes = false;                    // whether some string or key holds an escape
};

// `body` when parse_body_json reads it as a document: the same grammar, UTF-8 rules,
// byte-order mark, number range (a number too large for a double is refused) and nesting
// limit; nothing otherwise.
std::optional<CheckedBody> check_body_json(std::string_view body);

}  // namespace tesmari::daemon::proxy
