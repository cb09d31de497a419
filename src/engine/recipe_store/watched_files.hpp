#pragma once
// The files and folders whose changes the recipe store must notice, followed through the
// platform's change notification where it can watch their directory, and by comparing
// file stamps (kind, size, modification time, link target) where it cannot (no
// notification on this system, the directory does not exist yet, the watch limit is
// reached).
//
// Not safe for concurrent use: the recipe store serialises the calls.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "platform/dir_watch.hpp"

namespace tesmari::engine::recipe_store {

// What changed since the last take_changes. Paths are absolute and lexically normal.
struct FileChanges {
  // Changes may have been lost: everything must be taken as changed.
  bool everything = false;
  // Entries that changed (created, written, removed, renamed, attributes).
  std::set<std::filesystem::path> paths;
  // Directories in which anything may have changed.
  std::set<std::filesystem::path> dirs;

  bool empty() const { return !everything && paths.empty() && dirs.empty(); }
  void merge(FileChanges other);
  // Whether `path` or its directory is among the changes.
  bool touches(const std::filesystem::path& path) const;
};

class WatchedFiles {
 public:
  WatchedFiles();
  ~WatchedFiles();
  WatchedFiles(const WatchedFiles&) = delete;
  WatchedFiles& operator=(const WatchedFiles&) = delete;

  // Starts following the entry `path` (absolute, lexically normal). Call it before the
  // entry is read, so that a change made after the read is reported. Of a directory whose
  // entries are not all followed, changes to other entries are not reported.
  void follow(const std::filesystem::path& path);
  // Starts following the entries of the directory `dir`: one created or removed later
  // is reported (as a path when the system names it, else as the directory).
  void follow_dir(const std::filesystem::path& dir);
  // Stops following every directory but those in `dirs`, and every entry outside them.
  void keep_only(const std::set<std::filesystem::path>& dirs);

  // Everything that changed since the last call, without waiting: the queued
  // notifications, and the followed entries of unwatched directories whose stamp
  // differs from the one last seen. A watched directory whose own entry is among the
  // changes (as far as its parent's directory follows it) and whose path now names
  // another directory (removed, replaced, made again) is watched there from now on, and
  // is among the changes as a directory in which anything may have changed.
  FileChanges take_changes();

  // Whether every change to what is followed is told by the notification alone: there
  // is a watcher and no followed directory falls back to comparing stamps.
  bool notified_only() const;
  // Whether take_changes may find a queued notification (false only when it would find
  // none). Safe while another thread makes the other calls.
  bool may_have_notifications() const;

 private:
  // What the fallback compares: an entry differs when any of these does.
  struct Stamp {
    int kind = 0;  // std::filesystem::file_type, as a number
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written{};
    std::filesystem::path link_target;  // of an entry that is a link: re-pointed
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };
  static Stamp stamp_of(const std::filesystem::path& path);

  // A directory being followed: its watch, or the stamps of its followed entries (the
  // directory's own among them, which tells an entry created or removed). `stamps` names
  // the followed entries either way; their stamps are compared only while unwatched.
  struct Dir {
    std::optional<platform::DirWatch::WatchId> watch;
    bool every_entry = false;
    std::map<std::filesystem::path, Stamp> stamps;
  };
  Dir& dir_of(const std::filesystem::path& dir);
  void forget(std::map<std::filesystem::path, Dir>::iterator dir);
  // Watches the directory at `path` as it is now in place of `dir`'s watch, or follows it
  // by stamps when it cannot be watched. False when the path names the directory watched
  // before, which stays watched.
  bool rewatch(const std::filesystem::path& path, Dir& dir);
  // Whether `changes` name the entry of the directory `path` in its parent's directory.
  bool own_entry_changed(const std::filesystem::path& path, const FileChanges& changes) const;
  // The take_changes step for directories whose own entry changed.
  void rewatch_replaced(FileChanges& changes);

  std::unique_ptr<platform::DirWatch> watcher_;  // null when the system has none
  std::map<std::filesystem::path, Dir> dirs_;
};

}  // namespace tesmari::engine::recipe_store
