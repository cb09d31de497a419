#include "engine/recipe/vision.hpp"

#include <algorithm>
#include <string_view>

#include "engine/recipe/arg_lookup.hpp"
#include "util/contains_any.hpp"
#include "util/unicode_case.hpp"

namespace tesmari::engine::recipe {
namespace {

bool declares_language_model_only(const Recipe& recipe) {
  const std::string* overrides = text_arg(recipe, "json-model-override-args");
  return overrides != nullptr && util::contains_any(*overrides, {"\"language_model_only\":true",
                                                                 "\"language_model_only\": true"});
}

bool names_vision(std::string_view lower_text) {
  return util::contains_any(lower_text, {"vision", "-vl", "_vl"});
}

bool is_ollama_vision_model(std::string_view lower_model) {
  return lower_model.starts_with("qwen3.5") || lower_model.starts_with("qwen3.8") ||
         lower_model.starts_with("qwen2.5-vl") ||
         util::contains_any(lower_model, {"llava", "llama3.2-vision", "minicpm-v", "moondream"});
}

}  // namespace

bool has_vision(const Recipe& recipe) {
  if (has_cap(recipe, {"blind", "text-only", "no-vision"})) return false;
  if (has_cap(recipe, {"video", "vision"})) return true;
  if (recipe.backend == BackendKind::MlxVlm) return true;
  if (recipe.backend == BackendKind::LlamaCpp) return find_arg(recipe, "mmproj") != nullptr;
  if (declares_language_model_only(recipe)) return false;
  const std::string lower_model = util::to_lower_full(recipe.model);
  if (names_vision(util::to_lower_full(recipe.name)) || names_vision(lower_model)) return true;
  return recipe.backend == BackendKind::Ollama && is_ollama_vision_model(lower_model);
}

}  // namespace tesmari::engine::recipe
