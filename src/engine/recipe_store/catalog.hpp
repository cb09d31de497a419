#pragma once
// The recipes of one look at the recipe directories, with what the resolver compares
// computed once: the lower-case names and models and the models' comparison forms.
// Immutable once built, so the threads that resolve share one without a lock.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

class Catalog {
 public:
  // `recipes` sorted by name bytes, one per name, and their facts in the same order;
  // `failures` in the order they were met.
  Catalog(std::vector<recipe::Recipe> recipes, std::vector<recipe::RecipeFacts> facts,
          std::vector<LoadFailure> failures);

  const std::vector<recipe::Recipe>& recipes() const { return recipes_; }
  const std::vector<LoadFailure>& failures() const { return failures_; }
  // The facts of `recipe`, which must be one of recipes().
  const recipe::RecipeFacts& facts_of(const recipe::Recipe& recipe) const {
    return facts_[static_cast<std::size_t>(&recipe - recipes_.data())];
  }

  // The recipe of that exact name.
  const recipe::Recipe* named(std::string_view name) const;
  // The recipes whose model is exactly `model`, in list order.
  std::vector<const recipe::Recipe*> with_model(std::string_view model) const;
  // The recipes whose lower-case name or model equals `forms.lower`, or whose model's
  // comparison form equals `forms.basename`, in list order.
  std::vector<const recipe::Recipe*> loose_matches(const QueryForms& forms) const;
  // The recipes whose lower-case name contains `forms.lower`, or whose model's
  // comparison form contains `forms.basename`, in list order.
  std::vector<const recipe::Recipe*> partial_matches(const QueryForms& forms) const;

  QueryForms query_forms(std::string_view query) const;

 private:
  using Index = std::unordered_map<std::string, std::vector<std::size_t>>;
  std::vector<const recipe::Recipe*> listed(std::vector<std::size_t> indexes) const;

  std::vector<recipe::Recipe> recipes_;
  std::vector<recipe::RecipeFacts> facts_;
  std::vector<LoadFailure> failures_;
  std::vector<RecipeForms> forms_;
  Index by_model_;
  Index by_lower_;     // lower-case names and models
  Index by_basename_;  // models' comparison forms
  std::size_t longest_model_ = 0;
  std::size_t longest_lower_ = 0;
  std::size_t longest_basename_ = 0;
};

}  // namespace tesmari::engine::recipe_store
