#include "engine/recipe_store/recipe_cache.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <vector>

#include "engine/recipe/load_recipe.hpp"
#include "engine/recipe_store/link_trail.hpp"

namespace tesmari::engine::recipe_store {
namespace fs = std::filesystem;
namespace {

using recipe::Recipe;

// A direct entry named "*.toml" (lower case) whose metadata can be read and that is not
// an empty file. Entries of other kinds (a directory named like a recipe) go on to the
// loader, whose refusal is reported.
bool is_recipe_entry(const fs::path& path) {
  if (path.filename().extension() != ".toml") return false;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) return false;
  if (!fs::is_regular_file(status)) return true;
  const auto size = fs::file_size(path, ec);
  return !ec && size > 0;
}

fs::path absolute_path(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return ec ? path : absolute;
}

}  // namespace

std::shared_ptr<const Catalog> RecipeCache::current(std::vector<LoadFailure>* fresh_failures) {
  const std::lock_guard refreshing(refresh_mutex_);
  return refresh(fresh_failures);
}

std::shared_ptr<const Catalog> RecipeCache::current_from_scratch(
    std::vector<LoadFailure>* fresh_failures) {
  const std::lock_guard refreshing(refresh_mutex_);
  {
    const std::lock_guard lock(state_mutex_);
    watched_.keep_only({});
    pending_ = {};
    // Callers that do not read wait for the new catalog rather than take the old one.
    catalog_.reset();
    folder_places_.clear();
    settle();
  }
  folders_.clear();
  return refresh(fresh_failures);
}

std::shared_ptr<const Catalog> RecipeCache::refresh(std::vector<LoadFailure>* fresh_failures) {
  FolderSources sources = FolderSources::now();
  // Followed before the folders are looked at, so that one created or re-pointed
  // meanwhile is reported.
  const std::vector<fs::path> deciding =
      follow_settled([&sources] { return sources.deciding_entries(); });
  const std::vector<FolderPlace> places = places_of(config::recipe_dirs());
  FileChanges changes;
  std::uint64_t batches_seen = 0;
  bool same_folders_as_before = false;
  {
    const std::lock_guard lock(state_mutex_);
    take_changes();
    same_folders_as_before = catalog_ && folder_places_ == places;
    if (same_folders_as_before && pending_.empty()) {
      sources_ = std::move(sources);
      publish();
      return catalog_;
    }
    // The changes stay pending until the new catalog is out, so that a caller that
    // does not read meanwhile never takes the old one for current.
    changes = pending_;
    batches_seen = batches_;
  }
  std::vector<LoadFailure> fresh;
  if (same_folders_as_before) {
    apply(changes, fresh);
  } else {
    rebuild(places, fresh);
  }
  std::shared_ptr<const Catalog> catalog = make_catalog();
  {
    const std::lock_guard lock(state_mutex_);
    // Changes taken while the files were read are applied by the next call.
    if (batches_ == batches_seen) pending_ = {};
    catalog_ = catalog;
    folder_places_ = places;
    sources_ = std::move(sources);
    watched_.keep_only(followed_dirs(deciding));
    publish();
    settle();
  }
  if (fresh_failures != nullptr) *fresh_failures = std::move(fresh);
  return catalog;
}

RecipeCache::LastLook& RecipeCache::this_threads_look() {
  // Every thread's look also stays listed here, reachable for the whole process, so that
  // a leak checker takes the looks of ended threads as kept on purpose, not lost.
  static std::mutex listed_mutex;
  static auto* const listed = new std::vector<const LastLook*>();
  thread_local LastLook* const look = [] {
    auto* made = new LastLook();
    const std::lock_guard lock(listed_mutex);
    listed->push_back(made);
    return made;
  }();
  return *look;
}

std::shared_ptr<const Catalog> RecipeCache::current_without_reading(LookCount arrival) {
  LastLook& last = this_threads_look();
  if (looked_since(arrival) && last.published->sources.inputs.unchanged()) {
    return last.published->catalog;
  }
  std::shared_ptr<const Published> published = look();
  if (!published) return nullptr;
  last = LastLook{.count = last.count + 1, .cache_id = id_, .published = std::move(published)};
  return last.published->catalog;
}

LookCount RecipeCache::looks_so_far() {
  return this_threads_look().count;
}

bool RecipeCache::looked_since(LookCount arrival) const {
  const LastLook& last = this_threads_look();
  return last.cache_id == id_ && last.count > arrival;
}

std::shared_ptr<const RecipeCache::Published> RecipeCache::look() {
  // The queue is looked at before `settled_`: a change that another caller took from it
  // before this look was taken after `settled_` was cleared.
  if (!watched_.may_have_notifications() && settled_.load()) {
    std::shared_ptr<const Published> published = published_.load();
    if (published && published->sources.still_current()) return published;
  }
  FolderSources sources = FolderSources::now();
  const std::lock_guard lock(state_mutex_);
  take_changes();
  if (!catalog_ || !pending_.empty() || sources != sources_) return nullptr;
  // Equal sources read from other environment texts: kept, so that the next look
  // compares with these.
  if (!sources_.still_current()) {
    sources_ = std::move(sources);
    publish();
  }
  return published_.load();
}

void RecipeCache::take_changes() {
  settled_.store(false);
  FileChanges changes = watched_.take_changes();
  if (!changes.empty()) {
    pending_.merge(std::move(changes));
    ++batches_;
  }
  settle();
}

void RecipeCache::publish() {
  published_.store(std::make_shared<const Published>(Published{sources_, catalog_}));
}

void RecipeCache::settle() {
  settled_.store(catalog_ && pending_.empty() && watched_.notified_only());
}

std::vector<RecipeCache::FolderPlace> RecipeCache::places_of(
    const std::vector<config::RecipeDir>& dirs) {
  std::vector<FolderPlace> places;
  places.reserve(dirs.size());
  for (const config::RecipeDir& dir : dirs) {
    fs::path absolute = absolute_path(dir.path);
    fs::path resolved = follow_links(absolute).resolved;
    places.push_back(
        FolderPlace{.dir = dir, .absolute = std::move(absolute), .resolved = std::move(resolved)});
  }
  return places;
}

std::vector<fs::path> RecipeCache::follow_settled(
    const std::function<std::vector<fs::path>()>& find) {
  std::vector<fs::path> entries = find();
  for (;;) {
    {
      const std::lock_guard lock(state_mutex_);
      for (const fs::path& entry : entries) watched_.follow(entry);
      settle();
    }
    std::vector<fs::path> again = find();
    if (again == entries) return entries;
    entries = std::move(again);
  }
}

void RecipeCache::rebuild(const std::vector<FolderPlace>& places, std::vector<LoadFailure>& fresh) {
  folders_.clear();
  for (const FolderPlace& place : places) {
    Folder& folder = folders_.emplace_back(Folder{.place = place, .files = {}});
    list(folder, fresh);
  }
}

void RecipeCache::apply(const FileChanges& changes, std::vector<LoadFailure>& fresh) {
  for (Folder& folder : folders_) {
    if (changes.everything || changes.dirs.contains(folder.place.resolved)) {
      list(folder, fresh);
      continue;
    }
    std::set<fs::path> named;
    for (const fs::path& path : changes.paths) {
      if (path.parent_path() == folder.place.resolved) named.insert(path.filename());
    }
    // Recipes built on a changed file, or on a parent candidate that changed.
    std::vector<fs::path> dependents;
    for (const auto& [name, file] : folder.files) {
      if (named.contains(name)) continue;
      if (std::ranges::any_of(file.dependencies,
                              [&](const fs::path& path) { return changes.touches(path); })) {
        dependents.push_back(name);
      }
    }
    for (const fs::path& name : named) update_entry(folder, name, fresh);
    for (const fs::path& name : dependents) load(folder, name, fresh);
  }
}

void RecipeCache::list(Folder& folder, std::vector<LoadFailure>& fresh) {
  // Followed before it is listed, so that an entry created meanwhile is reported.
  {
    const std::lock_guard lock(state_mutex_);
    watched_.follow_dir(folder.place.resolved);
    settle();
  }
  folder.files.clear();
  std::error_code ec;
  for (fs::directory_iterator it(folder.place.resolved, ec), end; !ec && it != end;
       it.increment(ec)) {
    update_entry(folder, it->path().filename(), fresh);
  }
}

void RecipeCache::update_entry(Folder& folder, const fs::path& name,
                               std::vector<LoadFailure>& fresh) {
  if (name.extension() != ".toml") return;
  // Followed even while empty or unreadable, so that a later write is noticed.
  follow_settled([&] { return follow_links(folder.place.resolved, name).entries(); });
  if (!is_recipe_entry(folder.place.dir.path / name)) {
    folder.files.erase(name);
    return;
  }
  load(folder, name, fresh);
}

void RecipeCache::load(Folder& folder, const fs::path& name, std::vector<LoadFailure>& fresh) {
  const fs::path path = folder.place.dir.path / name;
  CachedFile file;
  const recipe::LoadObserver observer = [&](const fs::path& seen) {
    // The recipe's own file lies in the folder, whose links its place has followed.
    const bool own = seen == path;
    const fs::path absolute = own ? fs::path() : absolute_path(seen);
    std::vector<fs::path> entries = follow_settled([&] {
      return (own ? follow_links(folder.place.resolved, name) : follow_links(absolute)).entries();
    });
    std::ranges::move(entries, std::back_inserter(file.dependencies));
  };
  file.loaded = recipe::load_recipe_observed(path, observer);
  if (file.loaded) {
    file.facts = recipe::recipe_facts(*file.loaded);
  } else {
    fresh.push_back(LoadFailure{path, file.loaded.error()});
  }
  folder.files.insert_or_assign(name, std::move(file));
}

std::shared_ptr<const Catalog> RecipeCache::make_catalog() const {
  std::map<std::string, std::pair<Recipe, recipe::RecipeFacts>> by_name;
  std::set<std::string> system_names;
  std::vector<LoadFailure> failures;
  for (const bool user_pass : {false, true}) {
    for (const Folder& folder : folders_) {
      if (folder.place.dir.user != user_pass) continue;
      for (const auto& [name, file] : folder.files) {
        if (!file.loaded) {
          failures.push_back(LoadFailure{folder.place.dir.path / name, file.loaded.error()});
          continue;
        }
        Recipe recipe = *file.loaded;
        if (user_pass) {
          recipe.overrides_system = system_names.contains(recipe.name);
        } else {
          system_names.insert(recipe.name);
        }
        std::string recipe_name = recipe.name;
        by_name.insert_or_assign(std::move(recipe_name), std::pair{std::move(recipe), file.facts});
      }
    }
  }
  std::vector<Recipe> recipes;
  std::vector<recipe::RecipeFacts> facts;
  recipes.reserve(by_name.size());
  facts.reserve(by_name.size());
  for (auto& [name, entry] : by_name) {
    recipes.push_back(std::move(entry.first));
    facts.push_back(std::move(entry.second));
  }
  return std::make_shared<const Catalog>(std::move(recipes), std::move(facts), std::move(failures));
}

std::set<fs::path> RecipeCache::followed_dirs(const std::vector<fs::path>& deciding) const {
  std::set<fs::path> dirs;
  for (const fs::path& entry : deciding) dirs.insert(entry.parent_path());
  for (const Folder& folder : folders_) {
    dirs.insert(folder.place.resolved);
    for (const auto& [name, file] : folder.files) {
      for (const fs::path& path : file.dependencies) dirs.insert(path.parent_path());
    }
  }
  return dirs;
}

}  // namespace tesmari::engine::recipe_store
