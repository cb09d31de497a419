#pragma once
// The recipe store: every recipe of the recipe directories, and the lookup of the one a
// user or a request names. Each recipe file is parsed once and parsed again only when
// it, or a file it inherits, changes (recipe_store/recipe_cache.hpp): every call sees
// the files as they are when it is made, as if it read them all again.
//
// load_all and resolve are blocking calls (they read what changed) and safe from any
// thread at once; find_without_reading never reads a recipe file and suits an I/O
// thread.

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/recipe/engine_error.hpp"
#include "engine/recipe/recipe.hpp"
#include "engine/recipe/recipe_facts.hpp"

namespace tesmari::engine::recipe_store {

using recipe::EngineError;
using recipe::Recipe;

// Every loadable recipe of config::recipe_dirs(), one per name, sorted by name bytes.
// System directories are read first (a later one wins a name), then the user directory,
// whose recipes replace system ones of the same name and then carry `overrides_system`.
// Only direct entries whose extension is exactly "toml" and that are not empty count; a
// file that fails to load is left out with the WARN "Skipping {path}: {error}", logged by
// every call. Never fails.
std::vector<Recipe> load_all();

// The recipes of load_all, each shared with the store, not copied.
using RecipeRefs = std::vector<const Recipe*>;
std::shared_ptr<const RecipeRefs> load_all_refs();

// Forgets every recipe file parsed and every change followed, then reads the recipe
// directories afresh, as a new process would, with the WARN of each file that fails to
// load. Mends whatever a missed change left stale. Blocking: reads every recipe file.
void reread_all();

// The one recipe `query` names, tried in stages: a recipe name equal to it; recipes
// whose model equals it; loose matches (Catalog::loose_matches); partial matches
// (Catalog::partial_matches), of which a single one in the user recipe directory is
// preferred.
// A stage with two or more candidates fails with ambiguous_error (the partial stage
// with the user directory's candidates when there are several, else with all);
// nothing at all fails with RecipeNotFound carrying `query` (a query of more than 1 KiB
// cut to its first 1 KiB, then "… [N bytes]"). A query too long to equal or lie inside
// any recipe's name or model is never lower-cased. The WARN "Skipping {path}: {error}"
// of a file that fails to load is logged when the file is read (first, and after each
// change), not on every call.
std::expected<Recipe, EngineError> resolve(std::string_view query);

// A recipe of the store with its facts, shared with the store, not copied.
struct StoredRecipe {
  std::shared_ptr<const Recipe> recipe;
  std::shared_ptr<const recipe::RecipeFacts> facts;
};
// resolve, with the recipe shared with the store, when it needs no recipe file read (no
// recipe directory has changed since the last look); nothing otherwise, and the caller
// then calls resolve or find_unless_busy where it may block.
std::optional<std::expected<StoredRecipe, EngineError>> find_without_reading(
    std::string_view query);

// When a request arrived, in this thread's looks at the store for changed recipe files.
// Noted once the request's first bytes have been read: a look made after that has seen
// every change that finished before the request was sent, so the requests of one thread
// that arrived before its last look are answered by it, without a look of their own.
struct Arrival {
  std::uint64_t looks = 0;
};
Arrival note_arrival();
// Whether this thread has looked since `arrival`: find_without_reading then looks no more.
bool looked_since(Arrival arrival);
// find_without_reading for a request that arrived at `arrival`.
std::optional<std::expected<StoredRecipe, EngineError>> find_without_reading(std::string_view query,
                                                                             Arrival arrival);

// resolve with the recipe shared with the store, except that while another call brings
// the store up to date this one answers from the catalog published before instead of
// waiting for it: whole, though perhaps without the change being read. A query that
// catalog finds nothing or more than one recipe for waits for the store to be up to date
// and is answered from it, so a recipe added before the call is never missed. For
// requests, which do not wait for another's reading to be answered. Blocking: reads what
// changed when no other call is reading.
std::expected<StoredRecipe, EngineError> find_unless_busy(std::string_view query);

// The comparison form of a model text: the part after the last "/", then after the
// last "\", without one ".gguf", ".bin" or ".safetensors" (tested in that order, case
// sensitive), in lower case by the full Unicode mapping.
std::string model_basename(std::string_view model);

// AmbiguousRecipe: "Multiple recipes match '{query}'. Use a recipe name instead:\n"
// then one "  {name} ({model})" line per candidate joined by "\n", then
// "\n\nSee all recipes: tesmari models" (a query of more than 1 KiB shortened as
// resolve's RecipeNotFound shortens it).
EngineError ambiguous_error(std::string_view query, std::span<const Recipe* const> candidates);

}  // namespace tesmari::engine::recipe_store
