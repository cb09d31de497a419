#pragma once
// Pruning of older images and videos from a chat request, for the single resend after a
// back-end refused the request with 400 and the recipe limits the multimodal items that
// a request may keep.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tesmari::daemon::proxy {

enum class MultimodalKind : std::uint8_t { None, Image, Video };

// The class of one element of a message's "content" array. A string "type" decides when
// it is "image", "input_image" or "image_url" (Image) or "video", "input_video" or
// "video_url" (Video); otherwise a member "image_url", "input_image" or "image" makes it
// an Image, else a member "video_url", "input_video" or "video" a Video. Anything that
// is not an object is None.
MultimodalKind classify_multimodal(const nlohmann::json& element);

// Keeps the newest `keep` multimodal items of the body's "messages" and replaces the
// older ones. Items, oldest first, are per message its Image and Video content parts,
// then every element of its "images" array, then of its "videos" array. A pruned content
// part becomes {"text": placeholder, "type": "text"}; pruned "images" and "videos"
// elements are removed, and a string "content" of their message gets the placeholder
// once, after a line feed. Returns the new body (compact, members sorted by key), or
// nothing when the body is not JSON, has no "messages" array or holds at most `keep`
// items: the body then stays as it was.
std::optional<std::string> prune_multimodal(std::string_view body, std::uint64_t keep);
// The same pruning of a parsed body, in place; true when it pruned (nothing is touched
// otherwise).
bool prune_multimodal(nlohmann::json& document, std::uint64_t keep);

}  // namespace tesmari::daemon::proxy
