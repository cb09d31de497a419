#pragma once
// Shortening of inline base64 media in request bodies, so that a logged conversation
// shows the media header instead of megabytes of payload.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tesmari::daemon::proxy {

// Data URLs shorter than this many bytes are kept whole.
inline constexpr std::size_t kMinElidedDataUrlBytes = 129;

// The short form of a string that begins with "data:" and is at least
// kMinElidedDataUrlBytes long: its text up to and including the first ",", else its first
// 30 bytes cut back to a character boundary, followed by "<base64 omitted, N bytes>" with
// N the byte length of the whole string. Any other string is returned unchanged.
std::string elide_base64(std::string_view text);

// A copy of `value` in which every string (array element or member value, at any depth)
// that `elide_base64` shortens is replaced by its short form. Member names stay.
nlohmann::json redact_data_urls(const nlohmann::json& value);

}  // namespace tesmari::daemon::proxy
