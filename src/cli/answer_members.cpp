#include "cli/answer_members.hpp"

#include <nlohmann/json.hpp>

#include "util/json_read.hpp"

namespace tesmari::cli {

std::optional<std::string> text_member(const nlohmann::json& answer, std::string_view key) {
  const std::string* text = util::find_string_member(answer, key);
  if (text == nullptr) return std::nullopt;
  return *text;
}

std::optional<std::uint64_t> count_member(const nlohmann::json& answer, std::string_view key) {
  const nlohmann::json* member = util::find_member(answer, key);
  return member == nullptr ? std::nullopt : util::json_u64(*member);
}

std::optional<std::int64_t> signed_member(const nlohmann::json& answer, std::string_view key) {
  const nlohmann::json* member = util::find_member(answer, key);
  return member == nullptr ? std::nullopt : util::json_i64(*member);
}

std::optional<bool> bool_member(const nlohmann::json& answer, std::string_view key) {
  const nlohmann::json* member = util::find_member(answer, key);
  if (member == nullptr || !member->is_boolean()) return std::nullopt;
  return member->get<bool>();
}

bool flag_member(const nlohmann::json& answer, std::string_view key) {
  return bool_member(answer, key).value_or(false);
}

const nlohmann::json* list_member(const nlohmann::json& answer, std::string_view key) {
  const nlohmann::json* member = util::find_member(answer, key);
  return member != nullptr && member->is_array() ? member : nullptr;
}

}  // namespace tesmari::cli
