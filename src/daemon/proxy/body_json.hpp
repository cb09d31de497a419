#pragma once
// Request bodies as JSON documents: the proxy's one way to read a body as JSON and to
// write a rewritten one back. Numbers that a parsed number would not write back as they
// were written are kept as their texts (body_number), so that a document written back
// holds every number it did not change as the client wrote it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "daemon/proxy/token_index.hpp"
#include "util/json_read.hpp"

namespace tesmari::daemon::proxy {

// Arrays and objects nested deeper than this make a body beyond the reader's limit, so
// that no recursive walk over a parsed body can run out of stack.
inline constexpr std::size_t kMaxBodyJsonDepth = util::kMaxJsonDepth;

// The body as one JSON document; nothing when it is not JSON (an empty body included,
// check_body_json) or nests deeper than kMaxBodyJsonDepth.
std::optional<nlohmann::json> parse_body_json(std::string_view body);

// The value of `value`, a value of a text that check_body_json accepted or compact text
// that serialize_body wrote (trusted to be well formed), with the index of the text's
// tokens when there is one.
nlohmann::json body_json_value(std::string_view value, const TokenIndex* known = nullptr);

// Compact JSON text with object members in ascending key order and kept numbers as their
// texts; nothing when a string holds invalid UTF-8.
std::optional<std::string> serialize_body(const nlohmann::json& value);

// Member lookup of the shared JSON reading helpers.
using util::find_member;
using util::find_string_member;

}  // namespace tesmari::daemon::proxy
