#include "util/json_read.hpp"

#include <limits>
#include <utility>

namespace tesmari::util {

std::optional<nlohmann::json> parse_json(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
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

std::optional<std::uint64_t> json_u64(const nlohmann::json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  return value.get<std::uint64_t>();
}

std::optional<std::int64_t> json_i64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace tesmari::util
