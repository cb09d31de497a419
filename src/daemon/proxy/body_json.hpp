#pragma once
// Request bodies as JSON documents: the proxy's one way to read a body as JSON and to
// write a rewritten one back.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/json_read.hpp"

namespace tesmari::daemon::proxy {

// Arrays and objects nested deeper than this make a body count as not JSON, so that no
// recursive walk over a parsed body can run out of stack.
inline constexpr std::size_t kMaxBodyJsonDepth = util::kMaxJsonDepth;

// The body as one JSON document; nothing when it does not parse (an empty body
// included), nests deeper than kMaxBodyJsonDepth or holds a NUL byte.
std::optional<nlohmann::json> parse_body_json(std::string_view body);

// Compact JSON text with object members in ascending key order; nothing when a string
// holds invalid UTF-8.
std::optional<std::string> serialize_body(const nlohmann::json& value);

// Member lookup of the shared JSON reading helpers.
using util::find_member;
using util::find_string_member;

}  // namespace tesmari::daemon::proxy
