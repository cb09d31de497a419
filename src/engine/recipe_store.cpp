#include "engine/recipe_store.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "config/dirs.hpp"
#include "engine/recipe_store/catalog.hpp"
#include "engine/recipe_store/recipe_cache.hpp"
#include "util/log.hpp"
#include "util/path_text.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"

namespace tesmari::engine::recipe_store {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "tesmari::engine::recipe_store";
// The longest query that RecipeNotFound carries whole.
constexpr std::size_t kQueryShown = 1024;

using Candidates = std::vector<const CatalogEntry*>;

RecipeCache& process_cache() {
  static RecipeCache cache;
  return cache;
}

void warn_skipped(const std::vector<LoadFailure>& failures) {
  for (const LoadFailure& failure : failures) {
    log::warn(kTarget, "Skipping {}: {}", util::path_text(failure.path),
              recipe::fmt_engine_error(failure.error));
  }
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

// The single candidate, or the ambiguity error for several.
std::expected<const CatalogEntry*, EngineError> the_one(std::string_view query,
                                                  const Candidates& candidates) {
  if (candidates.size() == 1) return candidates.front();
  std::vector<const Recipe*> recipes;
  recipes.reserve(candidates.size());
  for (const CatalogEntry* candidate : candidates) recipes.push_back(&candidate->recipe);
  return std::unexpected(ambiguous_error(query, recipes));
}

// The query as an error message shows it: whole up to kQueryShown bytes, else its first
// kQueryShown bytes (whole characters) and its length.
std::string shown_query(std::string_view query) {
  if (query.size() <= kQueryShown) return std::string(query);
  return fmt::format("{}… [{} bytes]",
                     query.substr(0, util::floor_char_boundary(query, kQueryShown)), query.size());
}

// The recipe that `query` names in `catalog`, which holds it.
std::expected<const CatalogEntry*, EngineError> resolve_in(const Catalog& catalog,
                                                     std::string_view query) {
  if (const CatalogEntry* named = catalog.named(query)) return named;

  const Candidates exact = catalog.with_model(query);
  if (!exact.empty()) return the_one(query, exact);

  const QueryForms forms = catalog.query_forms(query);
  const Candidates loose = catalog.loose_matches(forms);
  if (!loose.empty()) return the_one(query, loose);

  const Candidates partial = catalog.partial_matches(forms);
  if (partial.empty()) return std::unexpected(EngineError::RecipeNotFound{shown_query(query)});
  if (partial.size() > 1) {
    const fs::path user_dir = config::user_recipes_dir();
    Candidates in_user_dir;
    std::copy_if(partial.begin(), partial.end(), std::back_inserter(in_user_dir),
                 [&](const CatalogEntry* entry) { return is_inside(entry->recipe.path, user_dir); });
    if (!in_user_dir.empty()) return the_one(query, in_user_dir);
  }
  return the_one(query, partial);
}

// The recipe that `query` names in `catalog`, shared with it.
std::expected<StoredRecipe, EngineError> find_in(std::shared_ptr<const Catalog> catalog,
                                                 std::string_view query) {
  auto found = resolve_in(*catalog, query);
  if (!found) return std::unexpected(std::move(found.error()));
  // Both keep the catalog alive.
  std::shared_ptr<const recipe::RecipeFacts> facts(catalog, &(*found)->facts);
  return StoredRecipe{.recipe = std::shared_ptr<const Recipe>(std::move(catalog), &(*found)->recipe),
                      .facts = std::move(facts)};
}

}  // namespace

std::vector<Recipe> load_all() {
  const std::shared_ptr<const RecipeRefs> refs = load_all_refs();
  std::vector<Recipe> recipes;
  recipes.reserve(refs->size());
  for (const Recipe* recipe : *refs) recipes.push_back(*recipe);
  return recipes;
}

std::shared_ptr<const RecipeRefs> load_all_refs() {
  // The list and the catalog whose recipes it points at, kept together.
  struct Held {
    std::shared_ptr<const Catalog> catalog;
    RecipeRefs refs;
  };
  auto held = std::make_shared<Held>();
  held->catalog = process_cache().current();
  warn_skipped(held->catalog->failures());
  held->refs.reserve(held->catalog->entries().size());
  for (const CatalogEntryPtr& entry : held->catalog->entries()) held->refs.push_back(&entry->recipe);
  return {held, &held->refs};
}

void reread_all() {
  std::vector<LoadFailure> failures;
  process_cache().current_from_scratch(&failures);
  warn_skipped(failures);
}

std::expected<Recipe, EngineError> resolve(std::string_view query) {
  std::vector<LoadFailure> fresh_failures;
  const std::shared_ptr<const Catalog> catalog = process_cache().current(&fresh_failures);
  warn_skipped(fresh_failures);
  auto found = resolve_in(*catalog, query);
  if (!found) return std::unexpected(std::move(found.error()));
  return (*found)->recipe;
}

std::optional<std::expected<StoredRecipe, EngineError>> find_without_reading(
    std::string_view query) {
  return find_without_reading(query, note_arrival());
}

Arrival note_arrival() {
  return Arrival{.looks = RecipeCache::looks_so_far()};
}

bool looked_since(Arrival arrival) {
  return process_cache().looked_since(arrival.looks);
}

std::optional<std::expected<StoredRecipe, EngineError>> find_without_reading(std::string_view query,
                                                                             Arrival arrival) {
  std::shared_ptr<const Catalog> catalog = process_cache().current_without_reading(arrival.looks);
  if (!catalog) return std::nullopt;
  return find_in(std::move(catalog), query);
}

std::expected<StoredRecipe, EngineError> find_unless_busy(std::string_view query) {
  std::vector<LoadFailure> fresh_failures;
  std::shared_ptr<const Catalog> catalog = process_cache().current_unless_busy(&fresh_failures);
  warn_skipped(fresh_failures);
  auto found = find_in(catalog, query);
  if (found) return found;
  // The catalog published before may lack a recipe added just before this request, or
  // hold one just removed that makes the query ambiguous: a query it cannot answer waits
  // for the store to be up to date and is asked again.
  fresh_failures.clear();
  std::shared_ptr<const Catalog> latest = process_cache().current(&fresh_failures);
  if (latest == catalog) return found;
  warn_skipped(fresh_failures);
  return find_in(std::move(latest), query);
}

std::string model_basename(std::string_view model) {
  return util::to_lower_full(model_base(model));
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
                  shown_query(query), fmt::join(lines, "\n"))};
}

}  // namespace tesmari::engine::recipe_store
