#include "daemon/proxy/mlx_vlm_limits.hpp"

#include <algorithm>

#include "daemon/proxy/body_json.hpp"

namespace tesmari::daemon::proxy {
namespace {

std::optional<std::int64_t> integer_member(const nlohmann::json& body, std::string_view key) {
  const nlohmann::json* member = find_member(body, key);
  return member ? util::json_i64(*member) : std::nullopt;
}

std::int64_t default_output_tokens(std::optional<std::int64_t> context) {
  if (!context || *context < 2) return kMaxDefaultOutputTokens;
  return std::min(*context / 2, kMaxDefaultOutputTokens);
}

}  // namespace

std::optional<std::string> fill_max_tokens(std::string_view body,
                                           std::optional<std::int64_t> context) {
  auto parsed = parse_body_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto requested = integer_member(*parsed, "max_tokens");
  auto alternative = integer_member(*parsed, "max_completion_tokens");
  if (!alternative) alternative = integer_member(*parsed, "max_output_tokens");
  const std::int64_t fallback = default_output_tokens(context);

  std::int64_t limit = requested.value_or(alternative.value_or(fallback));
  if (context && limit >= *context) {
    limit = requested && alternative && *alternative < *context ? *alternative : fallback;
  }
  if (requested == limit) return std::nullopt;
  (*parsed)["max_tokens"] = limit;
  return serialize_body(*parsed);
}

std::optional<std::string> map_reasoning_effort(std::string_view body) {
  auto parsed = parse_body_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const std::string* effort = find_string_member(*parsed, "reasoning_effort");
  if (effort == nullptr || *effort != "high") return std::nullopt;
  (*parsed)["reasoning_effort"] = "xhigh";
  return serialize_body(*parsed);
}

}  // namespace tesmari::daemon::proxy
