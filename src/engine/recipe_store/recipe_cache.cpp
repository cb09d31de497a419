#include "engine/recipe_store/recipe_cache.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <vector>

#include "engine/recipe/load_recipe.hpp"
#include "engine/recipe_store/link_trail.hpp"
#include "platform/file_system.hpp"
#include "platform/folder_listing.hpp"
#include "util/log.hpp"
#include "util/path_text.hpp"

namespace tesmari::engine::recipe_store {
namespace fs = std::filesystem;
namespace {

using recipe::Recipe;

constexpr std::string_view kCacheTarget = "tesmari::engine::recipe_store::recipe_cache";

// A direct entry named "*.toml" (lower case) whose metadata can be read and that is not
// an empty file. Entries of other kinds (a directory named like a recipe) go on to the
// loader, whose refusal is reported.
bool is_recipe_entry(const fs::path& path) {
  if (path.filename().extension() != ".toml") return false;
  std::error_code ec;
  const fs::file_status status = platform::status(path, ec);
  if (ec) return false;
  if (!fs::is_regular_file(status)) return true;
  const auto size = platform::file_size(path, ec);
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

std::shared_ptr<const Catalog> RecipeCache::current_unless_busy(
    std::vector<LoadFailure>* fresh_failures) {
  std::unique_lock refreshing(refresh_mutex_, std::try_to_lock);
  if (!refreshing.owns_lock()) {
    // Only a catalog of the same recipe folders serves: one of other folders is no
    // earlier state of these.
    const std::shared_ptr<const Published> published = published_.load();
    if (published && published->sources.still_current()) return published->catalog;
    refreshing.lock();
  }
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
  std::shared_ptr<const Catalog> base;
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
    if (same_folders_as_before) base = catalog_;
  }
  std::vector<LoadFailure> fresh;
  if (same_folders_as_before) {
    apply(changes, fresh);
  } else {
    rebuild(places, fresh);
  }
  std::shared_ptr<const Catalog> catalog = make_catalog(base);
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
  claims_.clear();
  dependents_.clear();
  failures_.clear();
  touched_names_.clear();
  failures_changed_ = false;
  for (const FolderPlace& place : places) {
    folders_.push_back(Folder{.place = place, .files = {}});
    list(folders_.size() - 1, fresh);
  }
}

void RecipeCache::apply(const FileChanges& changes, std::vector<LoadFailure>& fresh) {
  std::vector<bool> listed(folders_.size(), false);
  for (std::size_t at = 0; at < folders_.size(); ++at) {
    listed[at] = changes.everything || changes.dirs.contains(folders_[at].place.resolved);
  }
  // Recipes built on a changed file, or on a parent candidate that changed, found before
  // anything is read again.
  std::set<FileKey> dependents = dependents_of(changes, listed);
  std::set<FileKey> named;
  for (const fs::path& path : changes.paths) {
    for (std::size_t at = 0; at < folders_.size(); ++at) {
      if (!listed[at] && path.parent_path() == folders_[at].place.resolved) {
        named.insert(FileKey{.user = folders_[at].place.dir.user, .folder = at, .name = path.filename()});
      }
    }
  }
  for (std::size_t at = 0; at < folders_.size(); ++at) {
    if (listed[at]) list(at, fresh);
  }
  for (const FileKey& key : named) update_entry(key.folder, key.name, fresh);
  for (const FileKey& key : dependents) {
    if (!named.contains(key) && folders_[key.folder].files.contains(key.name)) {
      load(key.folder, key.name, fresh);
    }
  }
}

std::set<RecipeCache::FileKey> RecipeCache::dependents_of(const FileChanges& changes,
                                                          const std::vector<bool>& skipped) const {
  std::set<FileKey> found;
  const auto add = [&](const std::set<FileKey>& keys) {
    for (const FileKey& key : keys) {
      if (!skipped[key.folder]) found.insert(key);
    }
  };
  if (changes.everything) return found;
  for (const fs::path& dir : changes.dirs) {
    const auto entries = dependents_.find(dir);
    if (entries == dependents_.end()) continue;
    for (const auto& [entry, keys] : entries->second) add(keys);
  }
  for (const fs::path& path : changes.paths) {
    const auto entries = dependents_.find(path.parent_path());
    if (entries == dependents_.end()) continue;
    if (const auto keys = entries->second.find(path); keys != entries->second.end()) {
      add(keys->second);
    }
  }
  return found;
}

void RecipeCache::list(std::size_t at, std::vector<LoadFailure>& fresh) {
  Folder& folder = folders_[at];
  // Followed before it is listed, so that an entry created meanwhile is reported.
  {
    const std::lock_guard lock(state_mutex_);
    watched_.follow_dir(folder.place.resolved);
    settle();
  }
  while (!folder.files.empty()) {
    replace(FileKey{.user = folder.place.dir.user, .folder = at, .name = folder.files.begin()->first},
            std::nullopt);
  }
  const auto entries = platform::list_folder(folder.place.resolved);
  if (!entries) return;
  for (const platform::FolderEntry& entry : *entries) update_entry(at, entry.name, fresh);
}

void RecipeCache::update_entry(std::size_t at, const fs::path& name,
                               std::vector<LoadFailure>& fresh) {
  if (name.extension() != ".toml") return;
  const FolderPlace& place = folders_[at].place;
  // Followed even while empty or unreadable, so that a later write is noticed.
  follow_settled([&] { return follow_links(place.resolved, name).entries(); });
  if (!is_recipe_entry(place.dir.path / name)) {
    replace(FileKey{.user = place.dir.user, .folder = at, .name = name}, std::nullopt);
    return;
  }
  load(at, name, fresh);
}

void RecipeCache::load(std::size_t at, const fs::path& name, std::vector<LoadFailure>& fresh) {
  const FolderPlace& place = folders_[at].place;
  const fs::path path = place.dir.path / name;
  log::debug(kCacheTarget, "Reading recipe file {}", util::path_text(path));
  CachedFile file;
  const recipe::LoadObserver observer = [&](const fs::path& seen) {
    // The recipe's own file lies in the folder, whose links its place has followed.
    const bool own = seen == path;
    const fs::path absolute = own ? fs::path() : absolute_path(seen);
    std::vector<fs::path> entries = follow_settled([&] {
      return (own ? follow_links(place.resolved, name) : follow_links(absolute)).entries();
    });
    std::ranges::move(entries, std::back_inserter(file.dependencies));
  };
  std::expected<Recipe, recipe::EngineError> loaded = recipe::load_recipe_observed(path, observer);
  if (loaded) {
    recipe::RecipeFacts facts = recipe::recipe_facts(*loaded);
    file.loaded = make_entry(std::move(*loaded), std::move(facts));
  } else {
    fresh.push_back(LoadFailure{path, loaded.error()});
    file.loaded = std::unexpected(std::move(loaded.error()));
  }
  replace(FileKey{.user = place.dir.user, .folder = at, .name = name}, std::move(file));
}

void RecipeCache::replace(const FileKey& key, std::optional<CachedFile> file) {
  auto& files = folders_[key.folder].files;
  if (const auto old = files.find(key.name); old != files.end()) {
    index(key, old->second, false);
    files.erase(old);
  }
  if (!file) return;
  index(key, *file, true);
  files.emplace(key.name, std::move(*file));
}

void RecipeCache::index(const FileKey& key, const CachedFile& file, bool add) {
  // Removes `key` from the set at `at` of `map`, and the set once it is empty.
  const auto drop = [&key](auto& map, auto at) {
    if (at == map.end()) return;
    at->second.erase(key);
    if (at->second.empty()) map.erase(at);
  };
  if (file.loaded) {
    const std::string& name = (*file.loaded)->recipe.name;
    touched_names_.insert(name);
    if (add) {
      claims_[name].insert(key);
    } else {
      drop(claims_, claims_.find(name));
    }
  } else {
    failures_changed_ = true;
    if (add) {
      failures_.insert_or_assign(
          key, LoadFailure{folders_[key.folder].place.dir.path / key.name, file.loaded.error()});
    } else {
      failures_.erase(key);
    }
  }
  for (const fs::path& path : file.dependencies) {
    if (add) {
      dependents_[path.parent_path()][path].insert(key);
      continue;
    }
    const auto dir = dependents_.find(path.parent_path());
    if (dir == dependents_.end()) continue;
    drop(dir->second, dir->second.find(path));
    if (dir->second.empty()) dependents_.erase(dir);
  }
}

CatalogEntryPtr RecipeCache::winner(const std::string& name) const {
  const auto claims = claims_.find(name);
  if (claims == claims_.end()) return nullptr;
  const FileKey& last = *claims->second.rbegin();
  const CatalogEntryPtr& entry = *folders_[last.folder].files.at(last.name).loaded;
  // A user recipe over a system one of the same name says so.
  if (!last.user || claims->second.begin()->user) return entry;
  Recipe recipe = entry->recipe;
  recipe.overrides_system = true;
  return make_entry(std::move(recipe), entry->facts);
}

std::shared_ptr<const Catalog> RecipeCache::make_catalog(
    const std::shared_ptr<const Catalog>& base) {
  std::vector<LoadFailure> failures;
  failures.reserve(failures_.size());
  for (const auto& [key, failure] : failures_) failures.push_back(failure);
  std::shared_ptr<const Catalog> made;
  if (!base) {
    std::vector<CatalogEntryPtr> entries;
    entries.reserve(claims_.size());
    for (const auto& [name, keys] : claims_) entries.push_back(winner(name));
    made = std::make_shared<const Catalog>(std::move(entries), std::move(failures));
    log::debug(kCacheTarget, "Recipe catalog built: {} recipes", made->entries().size());
  } else if (touched_names_.empty() && !failures_changed_) {
    made = base;
  } else {
    std::map<std::string, CatalogEntryPtr> changes;
    for (const std::string& name : touched_names_) changes.emplace(name, winner(name));
    made = base->updated(changes, std::move(failures));
    log::debug(kCacheTarget, "Recipe catalog updated: names changed {}, recipes {}",
               changes.size(), made->entries().size());
  }
  touched_names_.clear();
  failures_changed_ = false;
  return made;
}

std::set<fs::path> RecipeCache::followed_dirs(const std::vector<fs::path>& deciding) const {
  std::set<fs::path> dirs;
  for (const fs::path& entry : deciding) dirs.insert(entry.parent_path());
  for (const Folder& folder : folders_) dirs.insert(folder.place.resolved);
  for (const auto& [dir, entries] : dependents_) dirs.insert(dir);
  return dirs;
}

}  // namespace tesmari::engine::recipe_store
