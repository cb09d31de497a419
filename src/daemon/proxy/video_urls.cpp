/*
 * Turns the video_url parts of a chat body into input_video parts. The text overload parses the
 * body, hands the tree to the in-place overload and serializes it again only when some part
 * changed, so a body that does not parse and one without such parts both give nothing.
 */
#include "daemon/proxy/video_urls.hpp"

#include "daemon/proxy/body_json.hpp"

namespace tesmari::daemon::proxy {
namespace {

using nlohmann::json;

constexpr std::string_view kDataPrefix = "data:";

json input_video_of(std::string_view url) {
  if (!url.starts_with(kDataPrefix)) return {{"url", std::string(url)}};
  std::string_view payload = url.substr(kDataPrefix.size());
  // "data:video/mp4;base64,AAAA" gives "AAAA"; "data:AAAA", which has no comma, gives "AAAA" as
  // well.
  if (const auto comma = payload.find(','); comma != std::string_view::npos) {
    payload.remove_prefix(comma + 1);
  }
  return {{"data", std::string(payload)}};
}

// Rewrites one content part when it is a video_url part with a string url.
bool rewrite_part(json& part) {
  const std::string* type = find_string_member(part, "type");
  if (type == nullptr || *type != "video_url") return false;
  const json* video = find_member(part, "video_url");
  const std::string* url = video ? find_string_member(*video, "url") : nullptr;
  if (url == nullptr) return false;
  // Built before the part is touched, because `url` points into the member that the erase below
  // destroys.
  json input_video = input_video_of(*url);
  part["type"] = "input_video";
  part["input_video"] = std::move(input_video);
  part.erase("video_url");
  return true;
}

}  // namespace

bool rewrite_video_urls(json& document) {
  json* messages = find_member(document, "messages");
  if (messages == nullptr || !messages->is_array()) return false;
  bool changed = false;
  for (json& message : *messages) {
    json* content = find_member(message, "content");
    if (content == nullptr || !content->is_array()) continue;
    // The call stands left of the ||, so that parts after the first changed one are still
    // rewritten.
    for (json& part : *content) changed = rewrite_part(part) || changed;
  }
  return changed;
}

std::optional<std::string> rewrite_video_urls(std::string_view body) {
  auto document = parse_body_json(body);
  if (!document || !rewrite_video_urls(*document)) return std::nullopt;
  return serialize_body(*document);
}

}  // namespace tesmari::daemon::proxy
