#include "daemon/proxy/prompt_preview.hpp"

#include <algorithm>

#include "daemon/proxy/body_json.hpp"
#include "util/utf8.hpp"

namespace tesmari::daemon::proxy {
namespace {

using nlohmann::json;

// The text a user message offers for the preview, if any.
const std::string* user_text(const json& message) {
  const std::string* role = find_string_member(message, "role");
  if (!role || *role != "user") return nullptr;
  const json* content = find_member(message, "content");
  if (!content) return nullptr;
  if (content->is_string()) return &content->get_ref<const std::string&>();
  if (!content->is_array()) return nullptr;
  for (const json& part : *content) {
    const std::string* type = find_string_member(part, "type");
    if (type && *type == "text") {
      if (const std::string* text = find_string_member(part, "text")) return text;
    }
  }
  return nullptr;
}

}  // namespace

std::string sanitize_control_chars(std::string_view text) {
  std::string sanitized(text);
  for (std::size_t at = 0; at < sanitized.size(); ++at) {
    const auto byte = static_cast<unsigned char>(sanitized[at]);
    if (byte < 0x20 || byte == 0x7F) {
      sanitized[at] = ' ';
    } else if (byte == 0xC2 && at + 1 < sanitized.size() &&
               static_cast<unsigned char>(sanitized[at + 1]) <= 0x9F &&
               static_cast<unsigned char>(sanitized[at + 1]) >= 0x80) {
      // U+0080 to U+009F are the two bytes C2 80 to C2 9F.
      sanitized.replace(at, 2, " ");
    }
  }
  return sanitized;
}

std::string prompt_preview(std::string_view text) {
  // A short text of printable ASCII that starts and ends with a visible character is its
  // own preview: nothing in it is sanitized or trimmed, and each byte is a character.
  if (!text.empty() && text.size() <= kPreviewLength && text.front() != ' ' && text.back() != ' ' &&
      std::ranges::all_of(text, [](char c) { return c >= 0x20 && c <= 0x7E; })) {
    return std::string(text);
  }
  const std::string sanitized = sanitize_control_chars(text);
  const std::string_view trimmed = util::trim_white_space(sanitized);
  if (util::code_point_count(trimmed) <= kPreviewLength) return std::string(trimmed);
  return std::string(util::first_code_points(trimmed, kPreviewLength - 3)) + "...";
}

std::optional<std::string> find_prompt_preview(const json& body) {
  if (const json* messages = find_member(body, "messages"); messages && messages->is_array()) {
    for (auto message = messages->rbegin(); message != messages->rend(); ++message) {
      if (const std::string* text = user_text(*message)) return prompt_preview(*text);
    }
    return std::nullopt;
  }
  if (const std::string* prompt = find_string_member(body, "prompt"))
    return prompt_preview(*prompt);
  return std::nullopt;
}

}  // namespace tesmari::daemon::proxy
