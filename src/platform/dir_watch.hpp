#pragma once
// Change notification for directories: which entries of a watched directory were
// created, written, removed, renamed or changed in their attributes since the last look.
// Linux: inotify. Windows: a change-notification handle per directory, which tells only
// that something in it changed. Callers keep a cheap fallback (comparing file stamps)
// for directories that cannot be watched, for example one that does not exist yet.
//
// Not safe for concurrent use (but for may_have_changes): the owner serialises the calls.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tesmari::platform {

class DirWatch {
 public:
  using WatchId = std::int64_t;

  // One change seen in a watched directory.
  struct Change {
    // The watch that saw it; nothing when changes may have been lost (a queue overflow),
    // so that every watched directory must be taken as changed.
    std::optional<WatchId> watch;
    // The name of the entry that changed; empty when anything in the directory may have
    // changed.
    std::string name;
    // The directory itself was removed or moved away: the watch has ended.
    bool watch_ended = false;
  };

  virtual ~DirWatch() = default;

  // Starts watching the directory `dir` (links followed). Nothing when it cannot be
  // watched (it does not exist, is no directory, or the system's limit is reached).
  // Watching one directory twice, under any of its names, gives the same id, and it
  // stays watched until each add has been matched by a remove. A watch stays on the
  // directory it was made for, wherever that goes: another directory at the path later
  // (the first removed or moved away and another made or moved there, a link on the way
  // re-pointed) gets another id, so that an add made again tells whether the path still
  // names the directory watched.
  virtual std::optional<WatchId> add(const std::filesystem::path& dir) = 0;
  virtual void remove(WatchId watch) = 0;

  // Every change queued since the last call, without waiting. A change made before a
  // write or rename call returned is queued by then (Linux); on Windows the system may
  // report it a moment later.
  virtual std::vector<Change> take_changes() = 0;

  // Whether a change may be queued (false only when take_changes would give none),
  // without taking it. Unlike the other calls, safe while another thread makes them:
  // a change that a call before this one took is not seen here.
  virtual bool may_have_changes() const = 0;
};

// A new watcher; nothing when the system offers no change notification.
std::unique_ptr<DirWatch> make_dir_watch();

}  // namespace tesmari::platform
