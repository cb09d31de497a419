/*
 * Looks up a recipe's model name in its text arguments and falls back to the recipe's `model`. The
 * name shown to users is derived from that result, so a name set in the arguments takes precedence
 * over the model's path there too.
 */
#include "engine/recipe/served_model_name.hpp"

#include <array>
#include <optional>
#include <string_view>

#include "engine/recipe/arg_lookup.hpp"
#include "util/utf8.hpp"

namespace tesmari::engine::recipe {
namespace {

// A kind not listed here falls to the default, and its name arguments are then ignored.
bool can_rename_model(BackendKind kind) {
  switch (kind) {
    case BackendKind::Vllm:
    case BackendKind::VllmDocker:
    case BackendKind::UnslothStudio:
    case BackendKind::SgLang:
    case BackendKind::Velquarin:
    case BackendKind::Lms:
    case BackendKind::Tavolune:
    case BackendKind::ExLlama:
      return true;
    default:
      return false;
  }
}

// The order is the priority; for lms only the first two keys change places.
constexpr std::array<std::string_view, 3> kNameKeys{"served-model-name", "identifier", "model-id"};
constexpr std::array<std::string_view, 3> kLmsNameKeys{"identifier", "served-model-name",
                                                       "model-id"};

// The last component of `path` with "/" and "\" as separators and "." components
// skipped; nothing when there is no component or the last one is "..".
std::optional<std::string_view> last_component(std::string_view path) {
  std::optional<std::string_view> last;
  while (!path.empty()) {
    const auto separator = path.find_first_of("/\\");
    const std::string_view component = path.substr(0, separator);
    // An empty component never replaces the last one, so "/models/qwen/" still gives "qwen".
    if (!component.empty() && component != ".") last = component;
    if (separator == std::string_view::npos) break;
    path.remove_prefix(separator + 1);
  }
  if (last == "..") return std::nullopt;
  return last;
}

}  // namespace

std::string served_model_name(const Recipe& recipe) {
  if (can_rename_model(recipe.backend)) {
    const auto& keys = recipe.backend == BackendKind::Lms ? kLmsNameKeys : kNameKeys;
    for (std::string_view key : keys) {
      const std::string* name = text_arg(recipe, key);
      // A blank value does not end the search; the next key is tried.
      if (name != nullptr && !util::is_blank(*name)) return *name;
    }
  }
  return recipe.model;
}

std::string model_identity(const Recipe& recipe) {
  std::string served = served_model_name(recipe);
  if (served.starts_with('.') || served.starts_with('/') || served.starts_with('~')) {
    // The component is a view into `served`, so it is copied before that string goes away.
    if (const auto component = last_component(served)) return std::string(*component);
  }
  return served;
}

}  // namespace tesmari::engine::recipe
