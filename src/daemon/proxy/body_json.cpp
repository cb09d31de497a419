/*
 * Converts between request body text and nlohmann documents. Parsing runs in two stages:
 * check_body_json validates the bytes and indexes their long tokens, then body_json_value recurses
 * over the accepted text, using that index to step through containers. Writing goes through
 * CompactText and can fail.
 */
#include "daemon/proxy/body_json.hpp"

#include "daemon/proxy/body_json_check.hpp"
#include "daemon/proxy/body_number.hpp"
#include "daemon/proxy/compact_json_text.hpp"
#include "daemon/proxy/json_text.hpp"

namespace tesmari::daemon::proxy {

std::optional<nlohmann::json> parse_body_json(std::string_view body) {
  const auto checked = check_body_json(body);
  if (!checked) return std::nullopt;
  return body_json_value(checked->value, &checked->tokens);
}

nlohmann::json body_json_value(std::string_view value, const TokenIndex* known) {
  switch (json_text::kind_of(value)) {
    case json_text::Kind::Object: {
      nlohmann::json object = nlohmann::json::object();
      json_text::Members members(value, known);
      // Of equal keys the last counts.
      while (const auto member = members.next()) {
        object[json_text::decode_string(member->key)] = body_json_value(member->value, known);
      }
      return object;
    }
    case json_text::Kind::Array: {
      nlohmann::json array = nlohmann::json::array();
      json_text::Elements elements(value, known);
      while (const auto element = elements.next()) {
        array.push_back(body_json_value(*element, known));
      }
      return array;
    }
    case json_text::Kind::String:
      return json_text::decode_string(value);
    case json_text::Kind::Number:
      return body_number(value);
    case json_text::Kind::Literal:
      // The first letter is enough, since the checker accepts only null, true and false as
      // literals.
      if (value[0] == 'n') return nullptr;
      return value[0] == 't';
  }
  return nullptr;
}

std::optional<std::string> serialize_body(const nlohmann::json& value) {
  CompactText text;
  if (!text.append_value(value)) return std::nullopt;
  return text.str();
}

}  // namespace tesmari::daemon::proxy
