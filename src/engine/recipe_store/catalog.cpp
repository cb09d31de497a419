#include "engine/recipe_store/catalog.hpp"

#include <algorithm>
#include <array>

#include "engine/recipe_store.hpp"
#include "util/unicode_case.hpp"

namespace tesmari::engine::recipe_store {
namespace {

using recipe::Recipe;
using Key = Catalog::Key;

constexpr std::string_view kModelSuffixes[] = {".gguf", ".bin", ".safetensors"};
constexpr std::size_t kLongestSuffix = 12;
// Lower-casing shrinks a text to no less than a third of its bytes (U+212A KELVIN SIGN,
// three bytes, becomes "k").
constexpr std::size_t kMostShrink = 3;

std::string_view after_last(std::string_view text, char separator) {
  const auto at = text.rfind(separator);
  return at == std::string_view::npos ? text : text.substr(at + 1);
}

// The texts under which one index holds an entry: one or two.
struct Texts {
  std::array<std::string_view, 2> texts;
  std::size_t count = 1;
  std::span<const std::string_view> all() const { return std::span(texts).first(count); }
};
using TextsOf = Texts (*)(const CatalogEntry&);

Texts model_texts(const CatalogEntry& entry) { return Texts{.texts = {entry.recipe.model}}; }
Texts lower_texts(const CatalogEntry& entry) {
  const RecipeForms& forms = entry.forms;
  if (forms.lower_name == forms.lower_model) return Texts{.texts = {forms.lower_name}};
  return Texts{.texts = {forms.lower_name, forms.lower_model}, .count = 2};
}
Texts basename_texts(const CatalogEntry& entry) {
  return Texts{.texts = {entry.forms.model_basename}};
}

bool by_name(const CatalogEntryPtr& a, const CatalogEntryPtr& b) {
  return a->recipe.name < b->recipe.name;
}

bool by_key(const Key& a, const Key& b) {
  if (a.text != b.text) return a.text < b.text;
  return a.entry->recipe.name < b.entry->recipe.name;
}

// `items` (sorted by `less`) without those at the ascending positions `skip`, and with
// `added` (sorted by `less`) merged in.
template <typename T, typename Less>
std::vector<T> merged(const std::vector<T>& items, const std::vector<std::size_t>& skip,
                      const std::vector<T>& added, Less less) {
  std::vector<T> out;
  out.reserve(items.size() - skip.size() + added.size());
  auto next_skip = skip.begin();
  auto next_added = added.begin();
  for (std::size_t at = 0; at < items.size(); ++at) {
    if (next_skip != skip.end() && *next_skip == at) {
      ++next_skip;
      continue;
    }
    while (next_added != added.end() && less(*next_added, items[at])) out.push_back(*next_added++);
    out.push_back(items[at]);
  }
  out.insert(out.end(), next_added, added.end());
  return out;
}

std::vector<Key> keys_of(const std::vector<const CatalogEntry*>& entries, TextsOf texts_of) {
  std::vector<Key> keys;
  keys.reserve(entries.size());
  for (const CatalogEntry* entry : entries) {
    // Named: a range over a temporary's member would outlive the temporary.
    const Texts texts = texts_of(*entry);
    for (std::string_view text : texts.all()) keys.push_back(Key{text, entry});
  }
  std::sort(keys.begin(), keys.end(), by_key);
  return keys;
}

// `index` without the keys of `gone` and with those of `added`.
std::vector<Key> updated_index(const std::vector<Key>& index, TextsOf texts_of,
                               const std::vector<const CatalogEntry*>& gone,
                               const std::vector<const CatalogEntry*>& added) {
  std::vector<std::size_t> skip;
  for (const CatalogEntry* entry : gone) {
    const Texts texts = texts_of(*entry);
    for (std::string_view text : texts.all()) {
      const Key key{text, entry};
      const auto at = std::lower_bound(index.begin(), index.end(), key, by_key);
      if (at != index.end() && at->entry == entry) skip.push_back(at - index.begin());
    }
  }
  std::sort(skip.begin(), skip.end());
  return merged(index, skip, keys_of(added, texts_of), by_key);
}

// The first of `entries` (sorted by name) whose name is not before `name`.
std::vector<CatalogEntryPtr>::const_iterator first_named(const std::vector<CatalogEntryPtr>& entries,
                                                        std::string_view name) {
  return std::partition_point(entries.begin(), entries.end(), [&](const CatalogEntryPtr& entry) {
    return entry->recipe.name < name;
  });
}

// The entries of `index` under `text`, in list order.
std::vector<const CatalogEntry*> under(const std::vector<Key>& index, std::string_view text) {
  const auto first = std::partition_point(index.begin(), index.end(),
                                          [&](const Key& key) { return key.text < text; });
  std::vector<const CatalogEntry*> found;
  for (auto at = first; at != index.end() && at->text == text; ++at) found.push_back(at->entry);
  return found;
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

CatalogEntryPtr make_entry(Recipe recipe, recipe::RecipeFacts facts) {
  RecipeForms forms{.lower_name = util::to_lower_full(recipe.name),
                    .lower_model = util::to_lower_full(recipe.model),
                    .model_basename = model_basename(recipe.model)};
  return std::make_shared<const CatalogEntry>(
      CatalogEntry{.recipe = std::move(recipe), .facts = std::move(facts), .forms = std::move(forms)});
}

Catalog::Catalog(std::vector<CatalogEntryPtr> entries, std::vector<LoadFailure> failures)
    : entries_(std::move(entries)), failures_(std::move(failures)) {
  std::sort(entries_.begin(), entries_.end(), by_name);
  std::vector<const CatalogEntry*> all;
  all.reserve(entries_.size());
  for (const CatalogEntryPtr& entry : entries_) all.push_back(entry.get());
  by_model_ = keys_of(all, model_texts);
  by_lower_ = keys_of(all, lower_texts);
  by_basename_ = keys_of(all, basename_texts);
  measure();
}

std::shared_ptr<const Catalog> Catalog::updated(
    const std::map<std::string, CatalogEntryPtr>& changes,
    std::vector<LoadFailure> failures) const {
  std::vector<std::size_t> skip;
  std::vector<const CatalogEntry*> gone;
  std::vector<const CatalogEntry*> added;
  std::vector<CatalogEntryPtr> added_entries;
  for (const auto& [name, entry] : changes) {
    const CatalogEntry* old = named(name);
    if (old == entry.get()) continue;
    if (old != nullptr) {
      gone.push_back(old);
      skip.push_back(static_cast<std::size_t>(first_named(entries_, name) - entries_.begin()));
    }
    if (entry) {
      added.push_back(entry.get());
      added_entries.push_back(entry);
    }
  }
  auto next = std::make_shared<Catalog>();
  std::sort(skip.begin(), skip.end());
  std::sort(added_entries.begin(), added_entries.end(), by_name);
  next->entries_ = merged(entries_, skip, added_entries, by_name);
  next->failures_ = std::move(failures);
  next->by_model_ = updated_index(by_model_, model_texts, gone, added);
  next->by_lower_ = updated_index(by_lower_, lower_texts, gone, added);
  next->by_basename_ = updated_index(by_basename_, basename_texts, gone, added);
  next->measure();
  return next;
}

void Catalog::measure() {
  longest_model_ = longest_lower_ = longest_basename_ = 0;
  for (const CatalogEntryPtr& entry : entries_) {
    const RecipeForms& forms = entry->forms;
    longest_model_ = std::max(longest_model_, entry->recipe.model.size());
    longest_lower_ = std::max({longest_lower_, forms.lower_name.size(), forms.lower_model.size()});
    longest_basename_ = std::max(longest_basename_, forms.model_basename.size());
  }
}

const CatalogEntry* Catalog::named(std::string_view name) const {
  const auto found = first_named(entries_, name);
  return found != entries_.end() && (*found)->recipe.name == name ? found->get() : nullptr;
}

std::vector<const CatalogEntry*> Catalog::with_model(std::string_view model) const {
  if (model.size() > longest_model_) return {};
  return under(by_model_, model);
}

std::vector<const CatalogEntry*> Catalog::loose_matches(const QueryForms& forms) const {
  std::vector<const CatalogEntry*> matches;
  if (forms.lower) matches = under(by_lower_, *forms.lower);
  if (forms.basename) {
    const std::vector<const CatalogEntry*> by_basename = under(by_basename_, *forms.basename);
    matches.insert(matches.end(), by_basename.begin(), by_basename.end());
  }
  std::sort(matches.begin(), matches.end(), [](const CatalogEntry* a, const CatalogEntry* b) {
    return a->recipe.name < b->recipe.name;
  });
  matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
  return matches;
}

std::vector<const CatalogEntry*> Catalog::partial_matches(const QueryForms& forms) const {
  std::vector<const CatalogEntry*> matches;
  for (const CatalogEntryPtr& entry : entries_) {
    if ((forms.lower && entry->forms.lower_name.contains(*forms.lower)) ||
        (forms.basename && entry->forms.model_basename.contains(*forms.basename))) {
      matches.push_back(entry.get());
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

}  // namespace tesmari::engine::recipe_store
