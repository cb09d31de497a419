#include "engine/recipe_store/watched_files.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/symbolic_link.hpp"

namespace tesmari::engine::recipe_store {
namespace fs = std::filesystem;

void FileChanges::merge(FileChanges other) {
  everything = everything || other.everything;
  paths.merge(other.paths);
  dirs.merge(other.dirs);
}

bool FileChanges::touches(const fs::path& path) const {
  return everything || paths.contains(path) || dirs.contains(path.parent_path());
}

WatchedFiles::WatchedFiles() : watcher_(platform::make_dir_watch()) {}

WatchedFiles::~WatchedFiles() {
  for (auto& [path, dir] : dirs_) {
    if (dir.watch) watcher_->remove(*dir.watch);
  }
}

WatchedFiles::Stamp WatchedFiles::stamp_of(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = platform::status(path, ec);
  Stamp stamp;
  stamp.kind = static_cast<int>(status.type());
  if (fs::is_regular_file(status)) stamp.size = platform::file_size(path, ec);
  if (fs::exists(status)) stamp.written = platform::last_write_time(path, ec);
  if (auto target = platform::link_target(path); target && *target) {
    stamp.link_target = std::move(**target);
  }
  return stamp;
}

WatchedFiles::Dir& WatchedFiles::dir_of(const fs::path& dir) {
  Dir& entry = dirs_[dir];
  if (!entry.watch && watcher_) entry.watch = watcher_->add(dir);
  return entry;
}

void WatchedFiles::follow(const fs::path& path) {
  Dir& dir = dir_of(path.parent_path());
  dir.stamps.insert_or_assign(path, dir.watch ? Stamp{} : stamp_of(path));
}

void WatchedFiles::follow_dir(const fs::path& path) {
  Dir& dir = dir_of(path);
  dir.every_entry = true;
  if (!dir.watch) dir.stamps.insert_or_assign(path, stamp_of(path));
}

void WatchedFiles::forget(std::map<fs::path, Dir>::iterator dir) {
  if (dir->second.watch) watcher_->remove(*dir->second.watch);
  dirs_.erase(dir);
}

void WatchedFiles::keep_only(const std::set<fs::path>& dirs) {
  for (auto it = dirs_.begin(); it != dirs_.end();) {
    const auto next = std::next(it);
    if (!dirs.contains(it->first)) forget(it);
    it = next;
  }
}

FileChanges WatchedFiles::take_changes() {
  FileChanges changes;
  if (watcher_) {
    for (platform::DirWatch::Change& change : watcher_->take_changes()) {
      if (!change.watch) {
        changes.everything = true;
        continue;
      }
      for (auto& [path, dir] : dirs_) {
        if (dir.watch != change.watch) continue;
        if (change.name.empty()) {
          changes.dirs.insert(path);
        } else if (fs::path entry = path / change.name;
                   dir.every_entry || dir.stamps.contains(entry)) {
          changes.paths.insert(std::move(entry));
        }
        if (change.watch_ended) rewatch(path, dir);
      }
    }
  }
  for (auto& [path, dir] : dirs_) {
    if (dir.watch) continue;
    for (auto& [entry, stamp] : dir.stamps) {
      Stamp now = stamp_of(entry);
      if (now == stamp) continue;
      stamp = now;
      // The directory's own stamp changes when an entry is created or removed in it.
      if (entry == path) {
        changes.dirs.insert(path);
      } else {
        changes.paths.insert(entry);
      }
    }
  }
  if (!changes.empty()) rewatch_replaced(changes);
  return changes;
}

bool WatchedFiles::rewatch(const fs::path& path, Dir& dir) {
  // Added before the old watch goes, so that the watcher gives the same watch while the
  // path names the directory watched.
  const std::optional<platform::DirWatch::WatchId> now = watcher_->add(path);
  if (dir.watch) watcher_->remove(*dir.watch);
  if (now && now == dir.watch) return false;
  dir.watch = now;
  if (!now) {
    // Followed by stamps from now on, until a later follow can watch it again; the
    // directory's own stamp tells an entry created or removed.
    if (dir.every_entry) dir.stamps.insert_or_assign(path, Stamp{});
    for (auto& [entry, stamp] : dir.stamps) stamp = stamp_of(entry);
  }
  return true;
}

bool WatchedFiles::own_entry_changed(const fs::path& path, const FileChanges& changes) const {
  if (changes.everything || changes.paths.contains(path)) return true;
  if (!changes.dirs.contains(path.parent_path())) return false;
  const auto parent = dirs_.find(path.parent_path());
  return parent != dirs_.end() &&
         (parent->second.every_entry || parent->second.stamps.contains(path));
}

void WatchedFiles::rewatch_replaced(FileChanges& changes) {
  for (auto& [path, dir] : dirs_) {
    if (!dir.watch || !own_entry_changed(path, changes)) continue;
    // Another directory at the path, of whose entries no notification taken so far told:
    // it is reported as changed whole. A change made to it before the new watch began is
    // seen by the reading of the whole directory that the caller does next.
    if (rewatch(path, dir)) changes.dirs.insert(path);
  }
}

bool WatchedFiles::notified_only() const {
  return watcher_ &&
         std::ranges::all_of(dirs_, [](const auto& dir) { return dir.second.watch.has_value(); });
}

bool WatchedFiles::may_have_notifications() const {
  return watcher_ && watcher_->may_have_changes();
}

}  // namespace tesmari::engine::recipe_store
