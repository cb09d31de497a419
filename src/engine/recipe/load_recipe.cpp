/*
 * Builds a Recipe from a TOML file by loading its parent first and laying the file's own keys over
 * the parent's values. load reads a file and hands the text to load_text, which finds the parent
 * and calls load again one level deeper, so values settle from the oldest ancestor down to the
 * requested file. An optional observer is passed unchanged through the whole chain and hears of
 * paths before they are examined. The first error ends the load and travels up unaltered, naming
 * the file where it arose.
 */
#include "engine/recipe/load_recipe.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "config/dirs.hpp"
#include "engine/recipe/log_target.hpp"
#include "platform/file_system.hpp"
#include "util/debug_quoted.hpp"
#include "util/log.hpp"
#include "util/path_text.hpp"
#include "util/text_file.hpp"

namespace tesmari::engine::recipe {
namespace fs = std::filesystem;
namespace {

EngineError parse_error(const fs::path& path, std::string_view message) {
  return EngineError::RecipeParse{fmt::format("{}: {}", util::path_text(path), message)};
}

// A null observer means nobody is listening, as in load_recipe and load_recipe_text.
void tell(const LoadObserver* observer, const fs::path& path) {
  if (observer != nullptr) (*observer)(path);
}

// The observer is told before the check, so candidates that turn out not to exist are reported
// too. The error code is not examined; the returned status alone decides.
bool is_file(const fs::path& path, const LoadObserver* observer) {
  tell(observer, path);
  std::error_code ec;
  return fs::is_regular_file(platform::status(path, ec));
}

// The parent file named by `inherits`: as written, then with ".toml" appended as text.
std::optional<fs::path> parent_in(const fs::path& dir, const std::string& inherits,
                                  const LoadObserver* observer) {
  // Appending the text keeps dots in the name: "v1.5" is tried as "v1.5" and then "v1.5.toml",
  // where replacing an extension would give "v1.toml". An absolute `inherits` replaces `dir` in
  // the join, so "/r/base" is also tried as "/r/base.toml" here.
  for (const fs::path& candidate :
       {dir / util::utf8_path(inherits), dir / util::utf8_path(inherits + ".toml")}) {
    if (is_file(candidate, observer)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> find_parent(const fs::path& child, const std::string& inherits,
                                    const LoadObserver* observer) {
  if (const fs::path named = util::utf8_path(inherits);
      named.is_absolute() && is_file(named, observer)) {
    return named;
  }
  if (auto sibling = parent_in(child.parent_path(), inherits, observer)) return sibling;
  // The first directory with a match wins, so the order of recipe_dirs decides between parents of
  // the same name.
  for (const config::RecipeDir& dir : config::recipe_dirs()) {
    if (auto found = parent_in(dir.path, inherits, observer)) return found;
  }
  return std::nullopt;
}

// The first text holding a NUL character, named for the error: the recipe's model, one
// of the record's runtime, binary, image and capabilities, or an argument or environment
// entry of the record.
std::optional<std::string> text_with_nul(std::string_view model, const TomlRecipe& record) {
  const auto has_nul = [](std::string_view text) { return text.contains('\0'); };
  // `model` is the merged value, while the record holds this file's own keys; inherited texts went
  // through this check when the parent was loaded.
  if (has_nul(model)) return "model";
  for (const auto& [field, text] :
       {std::pair{"runtime", &record.runtime}, std::pair{"binary", &record.binary},
        std::pair{"image", &record.image}}) {
    if (*text && has_nul(**text)) return field;
  }
  if (std::ranges::any_of(record.caps, has_nul)) return "caps";
  for (const auto& [name, value] : record.args) {
    const auto* text = std::get_if<std::string>(&value);
    if (has_nul(name) || (text != nullptr && has_nul(*text))) {
      return "argument " + util::debug_quoted(name);
    }
  }
  for (const EnvMap* env : {&record.env, &record.env_prepend}) {
    for (const auto& [name, value] : *env) {
      if (has_nul(name) || has_nul(value)) return "env " + util::debug_quoted(name);
    }
  }
  return std::nullopt;
}

// The deprecated word "custom" takes its kind from the recipe's own runtime name.
BackendKind custom_kind(const fs::path& path, std::string_view runtime) {
  // The order decides for a name holding several of these words: "sglang-vllm" becomes SgLang.
  // Matching is case-sensitive, and "vq" counts only as the entire name.
  if (runtime.contains("sglang")) return BackendKind::SgLang;
  if (runtime.contains("vllm")) return BackendKind::Vllm;
  if (runtime.contains("velquarin") || runtime == "vq") return BackendKind::Velquarin;
  if (runtime.contains("llama")) return BackendKind::LlamaCpp;
  log::warn(kTarget,
            "{}: backend 'custom' is deprecated, defaulting to 'sglang'; update the recipe to "
            "backend = \"sglang\"",
            util::path_text(path));
  return BackendKind::SgLang;
}

// Needs record.backend to be set, since it is dereferenced unchecked; load_text calls it under
// that condition.
std::expected<BackendKind, EngineError> kind_of_word(const fs::path& path,
                                                     const TomlRecipe& record) {
  const std::string& word = *record.backend;
  // A runtime inherited from the parent is not consulted: without one in this file the name is
  // empty, which ends in the warning and SgLang.
  if (word == "custom") return custom_kind(path, record.runtime.value_or(""));
  if (auto kind = kind_from_recipe_word(word)) return *kind;
  return std::unexpected(parse_error(path, fmt::format("unknown backend '{}'", word)));
}

// Presence decides, not content: an empty text in the child still replaces the parent's. `own` is
// moved from.
void override_if_present(std::optional<std::string>& field, std::optional<std::string>& own) {
  if (own) field = std::move(own);
}

// Words just added are searched as well, so repeats within `own` vanish too: [a, b] with [b, c, c]
// gives [a, b, c].
void merge_caps(std::vector<std::string>& caps, std::vector<std::string>& own) {
  for (std::string& word : own) {
    if (std::find(caps.begin(), caps.end(), word) == caps.end()) caps.push_back(std::move(word));
  }
}

void merge_env(EnvMap& env, EnvMap& own) {
  for (auto& [name, value] : own) env.insert_or_assign(name, std::move(value));
}

}  // namespace

std::string recipe_name_from_path(const fs::path& path) {
  const fs::path file = path.filename();
  // A path ending in a separator has an empty file name. Otherwise stem drops the last extension
  // alone: "a.b.toml" gives "a.b", and ".toml" stays ".toml".
  if (file.empty() || file == "." || file == "..") return "unknown";
  return util::path_utf8(file.stem()).value_or("unknown");
}

std::expected<std::string, EngineError> read_recipe_file_text(const fs::path& path) {
  auto text = util::read_text_file(path);
  if (!text) return std::unexpected(parse_error(path, text.error().message()));
  return std::move(*text);
}

namespace {

// Declared ahead because load and load_text call each other.
std::expected<Recipe, EngineError> load(const fs::path& path, unsigned depth,
                                        const LoadObserver* observer);

// The recipe of `text`, read as the file `path` at `depth` of an inheritance chain.
std::expected<Recipe, EngineError> load_text(const fs::path& path, std::string_view text,
                                             unsigned depth, const LoadObserver* observer) {
  auto parsed = parse_toml_recipe(text);
  if (!parsed) return std::unexpected(parse_error(path, parsed.error()));
  TomlRecipe& record = *parsed;

  std::string name = recipe_name_from_path(path);
  std::optional<Recipe> parent;
  if (record.inherits) {
    const auto parent_path = find_parent(path, *record.inherits, observer);
    if (!parent_path) {
      return std::unexpected(
          parse_error(path, fmt::format("inherited recipe '{}' not found", *record.inherits)));
    }
    // The greater depth is what ends a circular chain: a file inheriting itself is read at depths
    // 0 to 10 and refused at 11.
    auto loaded = load(*parent_path, depth + 1, observer);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    parent = std::move(*loaded);
  }

  // Start from the parent's values; this file's keys override or extend them.
  const bool has_parent = parent.has_value();
  Recipe recipe = has_parent ? std::move(*parent) : Recipe{};
  // Set at the root of the chain and then carried down with the parent's values: when c inherits b
  // and b inherits a, all three have source_name "a". It must come before `name` is moved from on
  // the next line.
  if (!has_parent) recipe.source_name = name;
  // The parent's values for these fields describe the parent's file, so they are replaced whether
  // or not this file sets any keys.
  recipe.name = std::move(name);
  recipe.path = path;
  recipe.inherits = record.inherits;
  recipe.overrides_system = false;

  // With a parent, a missing back end or model keeps the inherited one; without a parent both are
  // required.
  if (record.backend) {
    const auto kind = kind_of_word(path, record);
    if (!kind) return std::unexpected(kind.error());
    recipe.backend = *kind;
  } else if (!has_parent) {
    return std::unexpected(parse_error(path, "missing required field 'backend'"));
  }
  if (record.model) {
    recipe.model = std::move(*record.model);
  } else if (!has_parent) {
    return std::unexpected(parse_error(path, "missing required field 'model'"));
  }
  // Must run before the merges below, which move texts out of the record. The model has already
  // been moved, hence it is passed from `recipe`.
  if (const auto where = text_with_nul(recipe.model, record)) {
    return std::unexpected(parse_error(path, fmt::format("NUL character in {}", *where)));
  }
  override_if_present(recipe.runtime, record.runtime);
  override_if_present(recipe.binary, record.binary);
  override_if_present(recipe.image, record.image);
  merge_caps(recipe.caps, record.caps);
  merge_env(recipe.env, record.env);
  merge_env(recipe.env_prepend, record.env_prepend);
  // Assigning an existing name keeps its position; a new name goes to the end.
  for (auto& [argument, value] : record.args) recipe.args.insert_or_assign(argument, value);
  // Comes after the loop over args, so the top-level key wins over an inherited "prune-mm-after"
  // and over one in this file's own args.
  if (record.prune_mm_after) {
    recipe.args.insert_or_assign("prune-mm-after", TomlValue{*record.prune_mm_after});
  }
  return recipe;
}

std::expected<Recipe, EngineError> load(const fs::path& path, unsigned depth,
                                        const LoadObserver* observer) {
  if (depth > kMaxInheritanceDepth) {
    return std::unexpected(
        parse_error(path, "inheritance depth exceeded (possible circular dependency)"));
  }
  // Told before reading, so a file that cannot be read is still reported. A parent is reported
  // twice, once as a candidate and once here.
  tell(observer, path);
  const auto text = read_recipe_file_text(path);
  if (!text) return std::unexpected(text.error());
  return load_text(path, *text, depth, observer);
}

}  // namespace

// `path` serves for the name, the error texts and the parent search; the file itself is not read.
std::expected<Recipe, EngineError> load_recipe_text(const fs::path& path, std::string_view text) {
  return load_text(path, text, 0, nullptr);
}

std::expected<Recipe, EngineError> load_recipe(const fs::path& path, unsigned depth) {
  return load(path, depth, nullptr);
}

std::expected<Recipe, EngineError> load_recipe_observed(const fs::path& path,
                                                        const LoadObserver& observer) {
  // The pointer is used during this call alone, so the observer need not outlive it.
  return load(path, 0, &observer);
}

}  // namespace tesmari::engine::recipe
