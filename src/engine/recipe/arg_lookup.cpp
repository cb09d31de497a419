#include "engine/recipe/arg_lookup.hpp"

#include <algorithm>

#include "util/ascii_case.hpp"

namespace tesmari::engine::recipe {

const TomlValue* find_arg(const Recipe& recipe, std::string_view key) {
  const auto it = recipe.args.find(key);
  return it == recipe.args.end() ? nullptr : &it->second;
}

std::optional<std::int64_t> integer_arg(const Recipe& recipe, std::string_view key) {
  const TomlValue* value = find_arg(recipe, key);
  if (value == nullptr || !std::holds_alternative<std::int64_t>(*value)) return std::nullopt;
  return std::get<std::int64_t>(*value);
}

std::optional<std::int64_t> first_integer_arg(const Recipe& recipe,
                                              std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (const auto value = integer_arg(recipe, key)) return value;
  }
  return std::nullopt;
}

const std::string* text_arg(const Recipe& recipe, std::string_view key) {
  const TomlValue* value = find_arg(recipe, key);
  return value == nullptr ? nullptr : std::get_if<std::string>(value);
}

bool has_cap(const Recipe& recipe, std::initializer_list<std::string_view> words) {
  return std::ranges::any_of(recipe.caps, [&](const std::string& cap) {
    return std::ranges::any_of(
        words, [&](std::string_view word) { return util::equals_ignoring_ascii_case(cap, word); });
  });
}

}  // namespace tesmari::engine::recipe
