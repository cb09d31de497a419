#pragma once
// The recipes of the recipe directories, each file parsed once and parsed again only
// when it, a file it inherits or a parent candidate it tried has changed, or when the
// list of recipe directories changes. A change costs what it touches, not the number of
// recipes: the files that depend on a path are indexed by it, the recipe names by the
// files that give them, and the catalog is made from the last one by the difference. Changes are taken from the platform's change
// notification (WatchedFiles), which also follows the entries that decide which recipe
// directories exist and where they lead (FolderSources), so a look at an unchanged store
// reads no recipe file and no directory, whatever the number of recipes: it compares the
// environment's candidate folders and the working directory, and takes the queued
// notifications.
//
// Symbolic links: every path is followed where its links lead (LinkTrail), and every
// link on the way is followed too, so that a link re-pointed anywhere (a recipe folder
// that is a link, a link in a chain of links to a recipe or its parent) counts as a
// change of what it leads to. Recipe folders are told apart by where they lead.
//
// Safe for concurrent use. One mutex is held while files are read, so that one caller
// brings the cache up to date while the others wait; a second, held only for short
// steps, guards the notifications and the current catalog, so that a caller that does
// not read never waits for one that does. The common look, at a store where nothing has
// changed, takes neither: it asks whether a notification is queued, compares the
// environment texts and the working directory with those of the published catalog, and
// takes that. The catalogs handed out are immutable and outlive any later change.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "config/dirs.hpp"
#include "engine/recipe_store/catalog.hpp"
#include "engine/recipe_store/folder_sources.hpp"
#include "engine/recipe_store/watched_files.hpp"
#include "util/fifo_mutex.hpp"

namespace tesmari::engine::recipe_store {

// A count of looks at the recipe store made by one thread (RecipeCache::looks_so_far).
using LookCount = std::uint64_t;

class RecipeCache {
 public:
  // The recipes as the directories hold them now. Blocking: reads the files that
  // changed. `fresh_failures`, when given, receives the failures of the files read by
  // this call (none when nothing had changed).
  std::shared_ptr<const Catalog> current(std::vector<LoadFailure>* fresh_failures = nullptr);

  // current() after forgetting every file parsed and everything followed, as if the
  // store were new: whatever went stale is read again. Blocking: reads every file.
  std::shared_ptr<const Catalog> current_from_scratch(
      std::vector<LoadFailure>* fresh_failures = nullptr);

  // current(), unless another caller is bringing the store up to date: then the catalog
  // published before, without waiting (it may lack the change being read, but is whole),
  // when the environment still gives the recipe folders it was made for.
  std::shared_ptr<const Catalog> current_unless_busy(
      std::vector<LoadFailure>* fresh_failures = nullptr);

  // The same when no recipe file needs reading for it; null otherwise. Costs a look at
  // the queued change notifications, the environment and the working directory, unless
  // this thread has looked since `arrival` (looked_since): its catalog then serves, after
  // a comparison of the environment only. A look made after a request's first bytes were
  // read has seen every change that finished before the request was sent, so requests
  // that arrived together can share one.
  std::shared_ptr<const Catalog> current_without_reading(LookCount arrival);

  // The looks this thread has made so far, at any store: noted when a request has arrived.
  static LookCount looks_so_far();
  // Whether this thread has made a look at this store since `arrival` that found its
  // catalog current.
  bool looked_since(LookCount arrival) const;

 private:
  // One recipe file: what loading it gave, and every path that result depends on.
  struct CachedFile {
    std::expected<CatalogEntryPtr, recipe::EngineError> loaded;
    std::vector<std::filesystem::path> dependencies;  // absolute
  };
  // A recipe file: its folder's place in folders_ and its name there. Ordered as files
  // rank for a recipe name: system folders before the user's, then in list order, then
  // by file name; the last of the files that give a name wins it.
  struct FileKey {
    bool user = false;
    std::size_t folder = 0;
    std::filesystem::path name;
    friend bool operator<(const FileKey& a, const FileKey& b) {
      return std::tie(a.user, a.folder, a.name) < std::tie(b.user, b.folder, b.name);
    }
  };
  // One directory of config::recipe_dirs and where it lies.
  struct FolderPlace {
    config::RecipeDir dir;
    std::filesystem::path absolute;
    // `absolute` with its links followed: the directory watched and listed.
    std::filesystem::path resolved;
    friend bool operator==(const FolderPlace&, const FolderPlace&) = default;
  };
  static std::vector<FolderPlace> places_of(const std::vector<config::RecipeDir>& dirs);

  // One directory of config::recipe_dirs and its recipe files by file name.
  struct Folder {
    FolderPlace place;
    std::map<std::filesystem::path, CachedFile> files;
  };

  // The current catalog and the sources of its folders, as callers without a lock see it.
  struct Published {
    FolderSources sources;
    std::shared_ptr<const Catalog> catalog;
  };

  // This thread's last look that found a catalog current, and how many it has made.
  struct LastLook {
    LookCount count = 0;
    std::uint64_t cache_id = 0;  // of the store looked at
    std::shared_ptr<const Published> published;
  };

  // The published catalog when it is current; null when a file needs reading first.
  std::shared_ptr<const Published> look();

  // REQUIRES: state_mutex_ held, for the three below. Moves the queued notifications to
  // pending_.
  void take_changes();
  // Makes catalog_ and sources_ the published ones.
  void publish();
  // Tells callers without a lock whether the published catalog is current as far as the
  // notifications go; call after every change to pending_, catalog_ or what is watched.
  void settle();
  // Follows (taking state_mutex_) the entries `find` gives, then asks again until it gives
  // those followed, so that an entry that changes between the look and the follow is
  // followed as it is now; returns them.
  std::vector<std::filesystem::path> follow_settled(
      const std::function<std::vector<std::filesystem::path>()>& find);

  // REQUIRES: refresh_mutex_ held (state_mutex_ not held), for all below. current().
  std::shared_ptr<const Catalog> refresh(std::vector<LoadFailure>* fresh_failures);
  // Lists and loads every folder of `places` afresh.
  void rebuild(const std::vector<FolderPlace>& places, std::vector<LoadFailure>& fresh);
  // Loads again what `changes` touch.
  void apply(const FileChanges& changes, std::vector<LoadFailure>& fresh);
  // The files, other than those of `skipped` folders, that depend on what `changes` name.
  std::set<FileKey> dependents_of(const FileChanges& changes,
                                  const std::vector<bool>& skipped) const;
  void list(std::size_t folder, std::vector<LoadFailure>& fresh);
  void update_entry(std::size_t folder, const std::filesystem::path& name,
                    std::vector<LoadFailure>& fresh);
  void load(std::size_t folder, const std::filesystem::path& name,
            std::vector<LoadFailure>& fresh);
  // Puts `file` (or none) in place of the file `key` names, keeping the indexes below.
  void replace(const FileKey& key, std::optional<CachedFile> file);
  void index(const FileKey& key, const CachedFile& file, bool add);
  // The recipe that wins `name`, with `overrides_system` set; null when no file gives it.
  CatalogEntryPtr winner(const std::string& name) const;
  // `base` with the recipes of the names touched since it was made; every recipe when
  // there is no base.
  std::shared_ptr<const Catalog> make_catalog(const std::shared_ptr<const Catalog>& base);
  // The directories of the recipe folders, of their files' dependencies and of `deciding`.
  std::set<std::filesystem::path> followed_dirs(
      const std::vector<std::filesystem::path>& deciding) const;

  // Taken in turn: a caller that waits while the files are read goes before one that
  // comes later, such as the next re-read of every file.
  util::FifoMutex refresh_mutex_;
  // Guarded by refresh_mutex_.
  std::vector<Folder> folders_;
  // Recipe name to the files that give a recipe of that name.
  std::map<std::string, std::set<FileKey>> claims_;
  // Directory to entry of it to the files whose loading depends on that entry.
  std::map<std::filesystem::path, std::map<std::filesystem::path, std::set<FileKey>>>
      dependents_;
  std::map<FileKey, LoadFailure> failures_;
  // Names whose recipe may differ from the catalog's, and whether the failures may.
  std::set<std::string> touched_names_;
  bool failures_changed_ = false;

  std::mutex state_mutex_;
  // Guarded by state_mutex_.
  WatchedFiles watched_;
  FileChanges pending_;        // taken from watched_, not yet in the catalog
  std::uint64_t batches_ = 0;  // how many non-empty batches of changes were taken
  std::vector<FolderPlace> folder_places_;
  FolderSources sources_;  // of folder_places_
  std::shared_ptr<const Catalog> catalog_;

  // Written under state_mutex_, read without it. `settled_` is true while no change is
  // pending or being taken and every followed directory is notified (none is compared by
  // stamps); it is cleared before the notifications are taken, so that a caller that
  // finds the queue empty and then `settled_` set knows that no change taken before its
  // look is pending.
  std::atomic<std::shared_ptr<const Published>> published_;
  std::atomic<bool> settled_{false};

  // Tells stores apart in a thread's last look (an address may be reused).
  const std::uint64_t id_ = next_id_.fetch_add(1) + 1;
  static inline std::atomic<std::uint64_t> next_id_{0};

  // The calling thread's last look, made at its first look and never destroyed: a
  // thread_local object with a destructor corrupted the heap as threads ended in the
  // mingw-w64 build. A thread that ends keeps its last catalog alive; the daemon looks
  // from its workers, which live as long as the process.
  static LastLook& this_threads_look();
};

}  // namespace tesmari::engine::recipe_store
