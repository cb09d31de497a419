#include "daemon/proxy/body_json.hpp"

#include <utility>

namespace tesmari::daemon::proxy {
namespace {

// Whether no array or object in `text` nests deeper than `max_depth`, counting brackets
// outside strings (exact for valid JSON; anything else fails to parse anyway).
bool nesting_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (in_string) {
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<nlohmann::json> parse_body_json(std::string_view body) {
  if (!nesting_within(body, kMaxBodyJsonDepth)) return std::nullopt;
  nlohmann::json value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<std::string> serialize_body(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

const nlohmann::json* find_member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto member = value.find(key);
  return member == value.end() ? nullptr : &*member;
}

nlohmann::json* find_member(nlohmann::json& value, std::string_view key) {
  return const_cast<nlohmann::json*>(find_member(std::as_const(value), key));
}

const std::string* find_string_member(const nlohmann::json& value, std::string_view key) {
  const nlohmann::json* member = find_member(value, key);
  return member && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

}  // namespace tesmari::daemon::proxy
