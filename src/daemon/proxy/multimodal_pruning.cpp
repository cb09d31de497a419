/*
 * Counts the multimodal items of all messages, then walks the messages again from the oldest,
 * using up a shared budget of items to prune. Content parts are overwritten in place and
 * attachment elements erased, each step lowering `remaining` by what it took, until nothing is
 * left to prune. The text overload wraps this between parsing and serializing, and serializes only
 * after a change.
 */
#include "daemon/proxy/multimodal_pruning.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "daemon/proxy/body_json.hpp"

namespace tesmari::daemon::proxy {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 3> kImageWords = {"image", "input_image", "image_url"};
constexpr std::array<std::string_view, 3> kVideoWords = {"video", "input_video", "video_url"};

bool contains(const std::array<std::string_view, 3>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool has_any_member(const json& element, const std::array<std::string_view, 3>& names) {
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view name) { return find_member(element, name) != nullptr; });
}

std::string placeholder(MultimodalKind kind, std::uint64_t keep) {
  return fmt::format(
      "[{} omitted by Tesmari (recipe 'prune-mm-after = {}'): multimodal input from earlier "
      "turn pruned after backend returned 400 error to stay within request limits]",
      kind == MultimodalKind::Image ? "Image" : "Video", keep);
}

// The length of `message[key]` when it is an array.
std::uint64_t array_length(const json& message, std::string_view key) {
  const json* items = find_member(message, key);
  // A member of another type counts as 0, just as drop_attachments leaves it alone.
  return items && items->is_array() ? items->size() : 0;
}

// Must count just what replace_content_parts and drop_attachments can prune: an item counted here
// but skipped there would cost a newer one its place.
std::uint64_t count_items(const json& messages) {
  std::uint64_t count = 0;
  for (const json& message : messages) {
    if (const json* content = find_member(message, "content"); content && content->is_array()) {
      count += std::count_if(content->begin(), content->end(), [](const json& element) {
        return classify_multimodal(element) != MultimodalKind::None;
      });
    }
    count += array_length(message, "images") + array_length(message, "videos");
  }
  return count;
}

// Replaces the oldest multimodal content parts of `message`, at most `remaining`.
void replace_content_parts(json& message, std::uint64_t keep, std::uint64_t& remaining) {
  json* content = find_member(message, "content");
  if (!content || !content->is_array()) return;
  for (json& element : *content) {
    if (remaining == 0) return;
    const MultimodalKind kind = classify_multimodal(element);
    if (kind == MultimodalKind::None) continue;
    // The new part classifies as None, so pruning the result again neither counts nor replaces it.
    element = json{{"type", "text"}, {"text", placeholder(kind, keep)}};
    --remaining;
  }
}

// Removes the oldest elements of `message[key]`, at most `remaining`, and notes the
// removal once in a string "content".
void drop_attachments(json& message, std::string_view key, MultimodalKind kind, std::uint64_t keep,
                      std::uint64_t& remaining) {
  json* items = find_member(message, key);
  if (remaining == 0 || !items || !items->is_array() || items->empty()) return;
  // With 4 images and 3 items still to prune, the first 3 go and the last stays.
  const std::uint64_t dropped = std::min<std::uint64_t>(items->size(), remaining);
  items->erase(items->begin(), items->begin() + static_cast<std::ptrdiff_t>(dropped));
  remaining -= dropped;
  // Only a string can take the note; beside an array or no content the elements go without one. A
  // message that loses both images and videos gets two notes, one from each call.
  if (json* content = find_member(message, "content"); content && content->is_string()) {
    content->get_ref<std::string&>() += "\n" + placeholder(kind, keep);
  }
}

}  // namespace

MultimodalKind classify_multimodal(const json& element) {
  if (!element.is_object()) return MultimodalKind::None;
  if (const std::string* type = find_string_member(element, "type")) {
    if (contains(kImageWords, *type)) return MultimodalKind::Image;
    if (contains(kVideoWords, *type)) return MultimodalKind::Video;
  }
  // Also reached when "type" is some other word, so an element with "type": "text" and an
  // "image_url" member is still an Image.
  if (has_any_member(element, kImageWords)) return MultimodalKind::Image;
  if (has_any_member(element, kVideoWords)) return MultimodalKind::Video;
  return MultimodalKind::None;
}

bool prune_multimodal(json& document, std::uint64_t keep) {
  json* messages = find_member(document, "messages");
  if (!messages || !messages->is_array()) return false;
  const std::uint64_t count = count_items(*messages);
  if (count <= keep) return false;
  // The check above keeps this unsigned subtraction from wrapping. With 5 items and a `keep` of 2,
  // the 3 oldest are pruned.
  std::uint64_t remaining = count - keep;
  for (json& message : *messages) {
    if (remaining == 0) break;
    replace_content_parts(message, keep, remaining);
    drop_attachments(message, "images", MultimodalKind::Image, keep, remaining);
    drop_attachments(message, "videos", MultimodalKind::Video, keep, remaining);
  }
  return true;
}

std::optional<std::string> prune_multimodal(std::string_view body, std::uint64_t keep) {
  auto document = parse_body_json(body);
  if (!document || !prune_multimodal(*document, keep)) return std::nullopt;
  return serialize_body(*document);
}

}  // namespace tesmari::daemon::proxy
