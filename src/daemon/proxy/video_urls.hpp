#pragma once
// The rewrite of video content parts into the shape that video-capable back-ends read.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tesmari::daemon::proxy {

// Every content part {"type": "video_url", "video_url": {"url": U}} of the body's
// "messages" becomes {"type": "input_video", "input_video": I} (its other members stay):
// I is {"data": payload} for a data URL (the text after its first ",", or after "data:"
// without a comma), else {"url": U}. Parts without a string url stay as they are.
// Returns the new body (compact, members sorted by key), or nothing when no part changed.
std::optional<std::string> rewrite_video_urls(std::string_view body);
// The same rewrite of a parsed body, in place; true when a part changed.
bool rewrite_video_urls(nlohmann::json& document);

}  // namespace tesmari::daemon::proxy
