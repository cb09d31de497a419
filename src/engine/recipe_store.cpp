#include "engine/recipe_store.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>

#include "config/dirs.hpp"
#include "engine/recipe/load_recipe.hpp"
#include "util/log.hpp"
#include "util/path_text.hpp"
#include "util/unicode_case.hpp"

namespace tesmari::engine::recipe_store {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "tesmari::engine::recipe_store";
constexpr std::string_view kModelSuffixes[] = {".gguf", ".bin", ".safetensors"};

using Candidates = std::vector<const Recipe*>;

// A direct entry named "*.toml" (lower case) whose metadata can be read and that is not
// an empty file. Entries of other kinds (a directory named like a recipe) go on to the
// loader, whose refusal is logged.
bool is_recipe_entry(const fs::path& path) {
  if (path.filename().extension() != ".toml") return false;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) return false;
  if (!fs::is_regular_file(status)) return true;
  const auto size = fs::file_size(path, ec);
  return !ec && size > 0;
}

std::vector<Recipe> load_dir(const fs::path& dir) {
  std::vector<Recipe> recipes;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (!is_recipe_entry(path)) continue;
    auto recipe = recipe::load_recipe(path);
    if (!recipe) {
      log::warn(kTarget, "Skipping {}: {}", util::path_text(path),
                recipe::fmt_engine_error(recipe.error()));
      continue;
    }
    recipes.push_back(std::move(*recipe));
  }
  return recipes;
}

// Whether `path` lies in `dir`, comparing whole components.
bool is_inside(const fs::path& path, const fs::path& dir) {
  auto at = path.begin();
  for (const fs::path& component : dir) {
    if (component.empty()) continue;  // a trailing separator
    if (at == path.end() || *at != component) return false;
    ++at;
  }
  return true;
}

std::string_view after_last(std::string_view text, char separator) {
  const auto at = text.rfind(separator);
  return at == std::string_view::npos ? text : text.substr(at + 1);
}

template <typename Predicate>
Candidates select(const std::vector<Recipe>& recipes, Predicate predicate) {
  Candidates selected;
  for (const Recipe& recipe : recipes) {
    if (predicate(recipe)) selected.push_back(&recipe);
  }
  return selected;
}

// The single candidate, or the ambiguity error for several.
std::expected<Recipe, EngineError> the_one(std::string_view query, const Candidates& candidates) {
  if (candidates.size() == 1) return *candidates.front();
  return std::unexpected(ambiguous_error(query, candidates));
}

}  // namespace

std::vector<Recipe> load_all() {
  const std::vector<config::RecipeDir> dirs = config::recipe_dirs();
  std::map<std::string, Recipe> by_name;
  std::set<std::string> system_names;
  for (const bool user_pass : {false, true}) {
    for (const config::RecipeDir& dir : dirs) {
      if (dir.user != user_pass) continue;
      for (Recipe& recipe : load_dir(dir.path)) {
        if (user_pass) {
          recipe.overrides_system = system_names.contains(recipe.name);
        } else {
          system_names.insert(recipe.name);
        }
        std::string name = recipe.name;
        by_name.insert_or_assign(std::move(name), std::move(recipe));
      }
    }
  }
  std::vector<Recipe> recipes;
  recipes.reserve(by_name.size());
  for (auto& [name, recipe] : by_name) recipes.push_back(std::move(recipe));
  return recipes;
}

std::expected<Recipe, EngineError> resolve(std::string_view query) {
  const std::vector<Recipe> recipes = load_all();
  const std::string lower_query = util::to_lower_full(query);
  const std::string query_basename = model_basename(query);

  const auto named = std::find_if(recipes.begin(), recipes.end(),
                                  [&](const Recipe& recipe) { return recipe.name == query; });
  if (named != recipes.end()) return *named;

  const Candidates exact =
      select(recipes, [&](const Recipe& recipe) { return recipe.model == query; });
  if (!exact.empty()) return the_one(query, exact);

  const Candidates loose = select(recipes, [&](const Recipe& recipe) {
    return matches_loosely(recipe, lower_query, query_basename);
  });
  if (!loose.empty()) return the_one(query, loose);

  const Candidates partial = select(recipes, [&](const Recipe& recipe) {
    return matches_partly(recipe, lower_query, query_basename);
  });
  if (partial.empty()) return std::unexpected(EngineError::RecipeNotFound{std::string(query)});
  if (partial.size() > 1) {
    const fs::path user_dir = config::user_recipes_dir();
    Candidates in_user_dir;
    std::copy_if(partial.begin(), partial.end(), std::back_inserter(in_user_dir),
                 [&](const Recipe* recipe) { return is_inside(recipe->path, user_dir); });
    if (!in_user_dir.empty()) return the_one(query, in_user_dir);
  }
  return the_one(query, partial);
}

std::string model_basename(std::string_view model) {
  std::string_view base = after_last(after_last(model, '/'), '\\');
  for (std::string_view suffix : kModelSuffixes) {
    if (base.ends_with(suffix)) {
      base.remove_suffix(suffix.size());
      break;
    }
  }
  return util::to_lower_full(base);
}

bool matches_loosely(const Recipe& recipe, std::string_view lower_query,
                     std::string_view query_basename) {
  return util::to_lower_full(recipe.name) == lower_query ||
         util::to_lower_full(recipe.model) == lower_query ||
         model_basename(recipe.model) == query_basename;
}

bool matches_partly(const Recipe& recipe, std::string_view lower_query,
                    std::string_view query_basename) {
  return util::to_lower_full(recipe.name).contains(lower_query) ||
         model_basename(recipe.model).contains(query_basename);
}

EngineError ambiguous_error(std::string_view query, std::span<const Recipe* const> candidates) {
  std::vector<std::string> lines;
  lines.reserve(candidates.size());
  for (const Recipe* recipe : candidates) {
    lines.push_back(fmt::format("  {} ({})", recipe->name, recipe->model));
  }
  return EngineError::AmbiguousRecipe{
      fmt::format("Multiple recipes match '{}'. Use a recipe name instead:\n{}\n\nSee all "
                  "recipes: tesmari models",
                  query, fmt::join(lines, "\n"))};
}

}  // namespace tesmari::engine::recipe_store
