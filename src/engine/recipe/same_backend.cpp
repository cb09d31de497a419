/*
 * Compares two recipes after bringing different spellings of the model path, the program path and
 * the argument names to one form. The other fields it looks at are compared as written.
 */
#include "engine/recipe/same_backend.hpp"

#include "engine/recipe/model_path.hpp"

namespace tesmari::engine::recipe {
namespace {

bool is_left_out(std::string_view name) {
  return name == "host" || name == "port" || name.starts_with("prune-") ||
         name.starts_with("prune_");
}

bool same_binary(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // An absent binary matches only another absent one, whatever path the other recipe names.
  if (!a || !b) return a.has_value() == b.has_value();
  return expand_tilde(*a) == expand_tilde(*b);
}

}  // namespace

ComparableArgs comparable_args(const ArgMap& args) {
  // Sorted by name, so the order in which two recipes list their arguments does not count.
  ComparableArgs comparable;
  for (const auto& [name, value] : args) {
    if (is_left_out(name)) continue;
    std::string key = name == "default-chat-template-kwargs" ? "chat-template-kwargs" : name;
    comparable.insert_or_assign(std::move(key), value);
  }
  return comparable;
}

bool same_backend(const Recipe& a, const Recipe& b) {
  return a.backend == b.backend && canonical_model_path(a.model) == canonical_model_path(b.model) &&
         a.runtime == b.runtime && same_binary(a.binary, b.binary) && a.image == b.image &&
         a.caps == b.caps && a.env == b.env && a.env_prepend == b.env_prepend &&
         comparable_args(a.args) == comparable_args(b.args);
}

}  // namespace tesmari::engine::recipe
