#pragma once
// The status line and header block of an HTTP/1.x answer. Internal to the server.

#include <cstdint>
#include <optional>
#include <string>

#include "net/response.hpp"

namespace tesmari::net {

// How an answer's body is delimited on the wire.
enum class Framing { Length, Chunked, Close };

// The head of `response` for a client of HTTP/1.`version % 10` (10 or 11), blank line
// included: the handler's headers that may be sent (its own content-length never), then
// the framing ("Content-Length" with `length` when the framing is Length and a length is
// given, "Transfer-Encoding: chunked" when Chunked) and the "Connection" header that
// `keep_alive` calls for when it differs from the version's default.
std::string answer_head(unsigned version, const Response& response, Framing framing,
                        std::optional<std::uint64_t> length, bool keep_alive);

}  // namespace tesmari::net
