#include "daemon/proxy/body_json.hpp"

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
  return util::parse_json(body);
}

std::optional<std::string> serialize_body(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace tesmari::daemon::proxy
