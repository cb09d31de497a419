/*
 * Decides whether a recipe runs in reasoning mode through a chain of tests where the first match
 * wins. Explicit capabilities come first, then arguments and the recipe's name, and last a
 * judgement on the model.
 */
#include "engine/recipe/reasoning.hpp"

#include <string_view>

#include "engine/recipe/arg_lookup.hpp"
#include "engine/recipe/toml_value_text.hpp"
#include "hf/models/capabilities.hpp"
#include "util/ascii_case.hpp"
#include "util/contains_any.hpp"
#include "util/unicode_case.hpp"

namespace tesmari::engine::recipe {
namespace {

// Numbers and other texts, such as 0 or "no", do not count as off.
bool switched_off(const TomlValue& value) {
  if (const bool* flag = std::get_if<bool>(&value)) return !*flag;
  const std::string* text = std::get_if<std::string>(&value);
  return text != nullptr && (util::equals_ignoring_ascii_case(*text, "false") ||
                             util::equals_ignoring_ascii_case(*text, "off"));
}

bool disables_thinking(const TomlValue& kwargs) {
  const std::string text = fmt_toml_value(kwargs);
  // Searches the rendered text, so both spacings after the colon must be listed.
  return util::contains_any(text, {"\"enable_thinking\":false", "\"enable_thinking\": false"});
}

}  // namespace

bool reasoning_mode(const Recipe& recipe) {
  // Tested before "reasoning", so a recipe with both capabilities is off.
  if (has_cap(recipe, {"no-thinking", "thoughtless", "no-reasoning"})) return false;
  if (has_cap(recipe, {"reasoning"})) return true;
  if (const TomlValue* value = find_arg(recipe, "reasoning"); value && switched_off(*value)) {
    return false;
  }
  for (std::string_view key : {"chat-template-kwargs", "default-chat-template-kwargs"}) {
    if (const TomlValue* value = find_arg(recipe, key); value && disables_thinking(*value)) {
      return false;
    }
  }
  const std::string lower_name = util::to_lower_full(recipe.name);
  if (util::contains_any(lower_name, {"thoughtless", "no-think"})) return false;
  // Mere presence counts, whatever the value, but the refusals above have already had their say.
  if (find_arg(recipe, "reasoning-parser") != nullptr) return true;
  return hf::models::is_reasoning_model(recipe.model);
}

}  // namespace tesmari::engine::recipe
