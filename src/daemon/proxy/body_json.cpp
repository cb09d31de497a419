#include "daemon/proxy/body_json.hpp"

namespace tesmari::daemon::proxy {

std::optional<nlohmann::json> parse_body_json(std::string_view body) {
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
