#pragma once
// The recipes of the recipe directories, each file parsed once and parsed again only
// when it, a file it inherits or a parent candidate it tried has changed, or when the
// list of recipe directories changes. Changes are taken from the platform's change
// notification (WatchedFiles), so a look at an unchanged store reads no recipe file and
// no directory, whatever the number of recipes.
//
// Safe for concurrent use: one mutex guards the cache while it is brought up to date;
// the catalogs it hands out are immutable and outlive any later change.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "config/dirs.hpp"
#include "engine/recipe_store/catalog.hpp"
#include "engine/recipe_store/watched_files.hpp"

namespace tesmari::engine::recipe_store {

class RecipeCache {
 public:
  // The recipes as the directories hold them now. Blocking: reads the files that
  // changed. `fresh_failures`, when given, receives the failures of the files read by
  // this call (none when nothing had changed).
  std::shared_ptr<const Catalog> current(std::vector<LoadFailure>* fresh_failures = nullptr);

  // The same when no recipe file needs reading for it; null otherwise. Costs a look at
  // the queued change notifications and at the list of recipe directories only.
  std::shared_ptr<const Catalog> current_without_reading();

 private:
  // One recipe file: what loading it gave, and every path that result depends on.
  struct CachedFile {
    std::expected<recipe::Recipe, recipe::EngineError> loaded;
    std::vector<std::filesystem::path> dependencies;  // absolute
  };
  // One directory of config::recipe_dirs and its recipe files by file name.
  struct Folder {
    config::RecipeDir dir;
    std::filesystem::path absolute;
    std::map<std::filesystem::path, CachedFile> files;
  };

  // REQUIRES: mutex_ held. Whether the folders are those of `dirs`.
  bool same_folders(const std::vector<config::RecipeDir>& dirs) const;
  // REQUIRES: mutex_ held. Lists and loads every directory of `dirs` afresh.
  void rebuild(const std::vector<config::RecipeDir>& dirs, std::vector<LoadFailure>& fresh);
  // REQUIRES: mutex_ held. Loads again what `changes` touch.
  void apply(const FileChanges& changes, std::vector<LoadFailure>& fresh);
  void list(Folder& folder, std::vector<LoadFailure>& fresh);
  void update_entry(Folder& folder, const std::filesystem::path& name,
                    std::vector<LoadFailure>& fresh);
  void load(Folder& folder, const std::filesystem::path& name, std::vector<LoadFailure>& fresh);
  std::shared_ptr<const Catalog> make_catalog() const;
  std::set<std::filesystem::path> followed_dirs() const;

  std::mutex mutex_;
  // Guarded by mutex_.
  WatchedFiles watched_;
  std::vector<Folder> folders_;
  FileChanges pending_;  // taken from watched_, not yet applied
  std::shared_ptr<const Catalog> catalog_;
};

}  // namespace tesmari::engine::recipe_store
