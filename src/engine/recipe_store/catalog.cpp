#include "engine/recipe_store/catalog.hpp"

#include <algorithm>

#include "engine/recipe_store.hpp"
#include "util/unicode_case.hpp"

namespace tesmari::engine::recipe_store {
namespace {

using recipe::Recipe;

constexpr std::string_view kModelSuffixes[] = {".gguf", ".bin", ".safetensors"};
constexpr std::size_t kLongestSuffix = 12;
// Lower-casing shrinks a text to no less than a third of its bytes (U+212A KELVIN SIGN,
// three bytes, becomes "k").
constexpr std::size_t kMostShrink = 3;

std::string_view after_last(std::string_view text, char separator) {
  const auto at = text.rfind(separator);
  return at == std::string_view::npos ? text : text.substr(at + 1);
}

void add(std::unordered_map<std::string, std::vector<std::size_t>>& index, std::string key,
         std::size_t at) {
  std::vector<std::size_t>& entries = index[std::move(key)];
  if (entries.empty() || entries.back() != at) entries.push_back(at);
}

std::vector<std::size_t> find(
    const std::unordered_map<std::string, std::vector<std::size_t>>& index,
    const std::string& key) {
  const auto found = index.find(key);
  return found == index.end() ? std::vector<std::size_t>{} : found->second;
}

}  // namespace

std::string_view model_base(std::string_view model) {
  std::string_view base = after_last(after_last(model, '/'), '\\');
  for (std::string_view suffix : kModelSuffixes) {
    if (base.ends_with(suffix)) {
      base.remove_suffix(suffix.size());
      break;
    }
  }
  return base;
}

Catalog::Catalog(std::vector<Recipe> recipes, std::vector<recipe::RecipeFacts> facts,
                 std::vector<LoadFailure> failures)
    : recipes_(std::move(recipes)), facts_(std::move(facts)), failures_(std::move(failures)) {
  forms_.reserve(recipes_.size());
  for (std::size_t at = 0; at < recipes_.size(); ++at) {
    const Recipe& recipe = recipes_[at];
    RecipeForms forms{.lower_name = util::to_lower_full(recipe.name),
                      .lower_model = util::to_lower_full(recipe.model),
                      .model_basename = model_basename(recipe.model)};
    add(by_model_, recipe.model, at);
    add(by_lower_, forms.lower_name, at);
    add(by_lower_, forms.lower_model, at);
    add(by_basename_, forms.model_basename, at);
    longest_model_ = std::max(longest_model_, recipe.model.size());
    longest_lower_ = std::max({longest_lower_, forms.lower_name.size(), forms.lower_model.size()});
    longest_basename_ = std::max(longest_basename_, forms.model_basename.size());
    forms_.push_back(std::move(forms));
  }
}

const Recipe* Catalog::named(std::string_view name) const {
  const auto found = std::lower_bound(
      recipes_.begin(), recipes_.end(), name,
      [](const Recipe& recipe, std::string_view wanted) { return recipe.name < wanted; });
  return found != recipes_.end() && found->name == name ? &*found : nullptr;
}

std::vector<const Recipe*> Catalog::with_model(std::string_view model) const {
  if (model.size() > longest_model_) return {};
  return listed(find(by_model_, std::string(model)));
}

std::vector<const Recipe*> Catalog::loose_matches(const QueryForms& forms) const {
  std::vector<std::size_t> matches;
  if (forms.lower) matches = find(by_lower_, *forms.lower);
  if (forms.basename) {
    const std::vector<std::size_t> by_basename = find(by_basename_, *forms.basename);
    matches.insert(matches.end(), by_basename.begin(), by_basename.end());
  }
  std::sort(matches.begin(), matches.end());
  matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
  return listed(std::move(matches));
}

std::vector<const Recipe*> Catalog::partial_matches(const QueryForms& forms) const {
  std::vector<const Recipe*> matches;
  for (std::size_t at = 0; at < recipes_.size(); ++at) {
    if ((forms.lower && forms_[at].lower_name.contains(*forms.lower)) ||
        (forms.basename && forms_[at].model_basename.contains(*forms.basename))) {
      matches.push_back(&recipes_[at]);
    }
  }
  return matches;
}

QueryForms Catalog::query_forms(std::string_view query) const {
  QueryForms forms;
  if (query.size() <= kMostShrink * longest_lower_) forms.lower = util::to_lower_full(query);
  // Only the query's tail can hold a base short enough to match: when the tail holds no
  // separator, the last component is longer than any comparison form allows.
  const std::size_t reach = kMostShrink * longest_basename_ + kLongestSuffix + 1;
  const std::string_view tail = query.size() > reach ? query.substr(query.size() - reach) : query;
  if (tail.size() < query.size() && tail.find_first_of("/\\") == std::string_view::npos) {
    return forms;
  }
  const std::string_view base = model_base(tail);
  if (base.size() <= kMostShrink * longest_basename_) forms.basename = util::to_lower_full(base);
  return forms;
}

std::vector<const Recipe*> Catalog::listed(std::vector<std::size_t> indexes) const {
  std::vector<const Recipe*> recipes;
  recipes.reserve(indexes.size());
  for (std::size_t at : indexes) recipes.push_back(&recipes_[at]);
  return recipes;
}

}  // namespace tesmari::engine::recipe_store
