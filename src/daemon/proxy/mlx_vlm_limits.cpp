/*
 * Works out an output-token limit that fits the context and swaps one effort word, each on a
 * parsed document in place. The text overloads parse the body, run the in-place rewrite and
 * serialize only when it reports a change, so an empty result means that the caller's body still
 * stands.
 */
#include "daemon/proxy/mlx_vlm_limits.hpp"

#include <algorithm>

#include "daemon/proxy/body_json.hpp"
#include "daemon/proxy/body_number.hpp"

namespace tesmari::daemon::proxy {
namespace {

std::optional<std::int64_t> integer_member(const nlohmann::json& body, std::string_view key) {
  const nlohmann::json* member = find_member(body, key);
  return member ? body_i64(*member) : std::nullopt;
}

// A context of 0 or 1 would halve to 0 tokens, so it is treated like an absent one.
std::int64_t default_output_tokens(std::optional<std::int64_t> context) {
  if (!context || *context < 2) return kMaxDefaultOutputTokens;
  return std::min(*context / 2, kMaxDefaultOutputTokens);
}

}  // namespace

bool fill_max_tokens(nlohmann::json& document, std::optional<std::int64_t> context) {
  if (!document.is_object()) return false;
  const auto requested = integer_member(document, "max_tokens");
  auto alternative = integer_member(document, "max_completion_tokens");
  if (!alternative) alternative = integer_member(document, "max_output_tokens");
  const std::int64_t fallback = default_output_tokens(context);

  std::int64_t limit = requested.value_or(alternative.value_or(fallback));
  // With a context of 8192, a "max_tokens" of 10000 gives way to a "max_completion_tokens" of
  // 2000, or without one to 4096.
  if (context && limit >= *context) {
    limit = requested && alternative && *alternative < *context ? *alternative : fallback;
  }
  // An absent "max_tokens" compares unequal to every limit, so the limit is then written.
  if (requested == limit) return false;
  document["max_tokens"] = limit;
  return true;
}

bool map_reasoning_effort(nlohmann::json& document) {
  if (!document.is_object()) return false;
  const std::string* effort = find_string_member(document, "reasoning_effort");
  if (effort == nullptr || *effort != "high") return false;
  document["reasoning_effort"] = "xhigh";
  return true;
}

std::optional<std::string> fill_max_tokens(std::string_view body,
                                           std::optional<std::int64_t> context) {
  auto document = parse_body_json(body);
  if (!document || !fill_max_tokens(*document, context)) return std::nullopt;
  return serialize_body(*document);
}

std::optional<std::string> map_reasoning_effort(std::string_view body) {
  auto document = parse_body_json(body);
  if (!document || !map_reasoning_effort(*document)) return std::nullopt;
  return serialize_body(*document);
}

}  // namespace tesmari::daemon::proxy
