#pragma once
// The recipes of one look at the recipe directories, with what the resolver compares
// computed once per recipe file read: the lower-case names and models and the models'
// comparison forms. Immutable once built, so the threads that resolve share one without
// a lock. A catalog for a changed store is made from the last one by the difference: the
// entries of unchanged recipes are shared, not copied, so a change costs the changed
// recipes plus copying arrays of pointers.

#include <cstddef>
#include <filesystem>
#include <map>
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

// A recipe file that failed to load, and why.
struct LoadFailure {
  std::filesystem::path path;
  recipe::EngineError error;
};

// The forms of a query that the loose and partial stages compare; a form is absent when
// the query is too long for it to equal or lie inside any recipe's form, so that a huge
// query is never lower-cased whole.
struct QueryForms {
  std::optional<std::string> lower;
  std::optional<std::string> basename;
};

// The comparison forms of one recipe.
struct RecipeForms {
  std::string lower_name;
  std::string lower_model;
  std::string model_basename;
};

// The part of a model text that its comparison form lower-cases: after the last "/",
// then after the last "\", without one ".gguf", ".bin" or ".safetensors" (tested in that
// order, case sensitive).
std::string_view model_base(std::string_view model);

// One recipe of a catalog with its facts and comparison forms, shared by every catalog
// that holds it.
struct CatalogEntry {
  recipe::Recipe recipe;
  recipe::RecipeFacts facts;
  RecipeForms forms;
};
using CatalogEntryPtr = std::shared_ptr<const CatalogEntry>;

// The entry of `recipe` with its forms computed.
CatalogEntryPtr make_entry(recipe::Recipe recipe, recipe::RecipeFacts facts);

class Catalog {
 public:
  // No recipe.
  Catalog() = default;
  // `entries`, one per name, in any order; `failures` in the order they were met.
  Catalog(std::vector<CatalogEntryPtr> entries, std::vector<LoadFailure> failures);
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  // This catalog with the names of `changes` changed: a name given an entry holds it
  // (added or replaced), a name given null holds none. `failures` replaces the failures.
  std::shared_ptr<const Catalog> updated(const std::map<std::string, CatalogEntryPtr>& changes,
                                         std::vector<LoadFailure> failures) const;

  // Sorted by name bytes.
  std::span<const CatalogEntryPtr> entries() const { return entries_; }
  const std::vector<LoadFailure>& failures() const { return failures_; }

  // The recipe of that exact name.
  const CatalogEntry* named(std::string_view name) const;
  // The recipes whose model is exactly `model`, in list order.
  std::vector<const CatalogEntry*> with_model(std::string_view model) const;
  // The recipes whose lower-case name or model equals `forms.lower`, or whose model's
  // comparison form equals `forms.basename`, in list order.
  std::vector<const CatalogEntry*> loose_matches(const QueryForms& forms) const;
  // The recipes whose lower-case name contains `forms.lower`, or whose model's
  // comparison form contains `forms.basename`, in list order.
  std::vector<const CatalogEntry*> partial_matches(const QueryForms& forms) const;

  QueryForms query_forms(std::string_view query) const;

  // One key of an index: a text of `entry`, which the catalog holds. An index is sorted
  // by key, then by name, so the entries of one key come in list order.
  struct Key {
    std::string_view text;
    const CatalogEntry* entry;
  };

 private:
  using Index = std::vector<Key>;
  void measure();

  std::vector<CatalogEntryPtr> entries_;
  std::vector<LoadFailure> failures_;
  Index by_model_;
  Index by_lower_;     // lower-case names and models
  Index by_basename_;  // models' comparison forms
  std::size_t longest_model_ = 0;
  std::size_t longest_lower_ = 0;
  std::size_t longest_basename_ = 0;
};

}  // namespace tesmari::engine::recipe_store
