#pragma once
// The request body as the back-end gets it: the rewrites for the recipes and the
// back-end kind, applied in order, each to what the one before left.

#include <optional>
#include <string>

#include "daemon/proxy/proxy_target.hpp"
#include "daemon/proxy/request_body.hpp"
#include "engine/recipe/recipe.hpp"

namespace tesmari::daemon::proxy {

// Applies, to a non-empty body: apply_thinking_kwargs when the request named a recipe
// that resolves (`requested`); rewrite_video_urls when the body holds "\"video_url\"";
// and for mlx-vlm back-ends fill_max_tokens with the target's context and, when the body
// holds "\"reasoning_effort\"", map_reasoning_effort. A step that changes nothing keeps
// the bytes it was given, so an untouched body is forwarded byte for byte.
void rewrite_body(RequestBody& body, const engine::recipe::Recipe* requested,
                  const ProxyTarget& target);
// The same, with whether `requested` reasons (engine::recipe::reasoning_mode) known
// beforehand (unused without it).
void rewrite_body(RequestBody& body, const engine::recipe::Recipe* requested,
                  bool requested_reasons, const ProxyTarget& target);
void rewrite_body(RequestBody& body, const std::optional<engine::recipe::Recipe>& requested,
                  const ProxyTarget& target);
// The same rewrites of a body text; the text to send.
std::string rewrite_body(std::string body, const std::optional<engine::recipe::Recipe>& requested,
                         const ProxyTarget& target);

}  // namespace tesmari::daemon::proxy
