#pragma once
// The rewrites that only mlx-vlm back-ends get: an output-token limit that fits the
// context, and the effort word their template reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tesmari::daemon::proxy {

// The longest default output-token limit.
inline constexpr std::int64_t kMaxDefaultOutputTokens = 16384;

// Sets "max_tokens" of a JSON object body so that it fits the context `context`: the
// request's own "max_tokens", else "max_completion_tokens", else "max_output_tokens"
// (each only as a signed 64-bit integer), else the default (half the context, at most
// kMaxDefaultOutputTokens; that maximum without a context of 2 or more). A limit that
// reaches the context is replaced by "max_completion_tokens" when both it and
// "max_tokens" were given and it fits, else by the default. Returns the new body
// (compact, members sorted by key), or nothing when "max_tokens" already holds the
// value or the body is no JSON object.
std::optional<std::string> fill_max_tokens(std::string_view body,
                                           std::optional<std::int64_t> context);

// Turns "reasoning_effort": "high" (exactly) into "xhigh"; nothing for any other body.
std::optional<std::string> map_reasoning_effort(std::string_view body);

// The same rewrites of a parsed body, in place; true when they changed it.
bool fill_max_tokens(nlohmann::json& document, std::optional<std::int64_t> context);
bool map_reasoning_effort(nlohmann::json& document);

}  // namespace tesmari::daemon::proxy
