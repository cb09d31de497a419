// The directory watcher on Windows: a change-notification handle per directory, polled
// without waiting. It tells only that something in the directory changed.
#include "platform/dir_watch.hpp"

#include "platform/windows/final_entry.hpp"
#include "platform/windows/long_path.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <map>

namespace tesmari::platform {
namespace {

constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                          FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                          FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;

class ChangeNotificationWatch final : public DirWatch {
 public:
  ChangeNotificationWatch() = default;
  ~ChangeNotificationWatch() override {
    for (const auto& [id, watch] : watches_) FindCloseChangeNotification(watch.handle);
  }
  ChangeNotificationWatch(const ChangeNotificationWatch&) = delete;
  ChangeNotificationWatch& operator=(const ChangeNotificationWatch&) = delete;

  std::optional<WatchId> add(const std::filesystem::path& dir) override {
    // A handle watches the directory it was opened on, whatever is at its path later and
    // wherever a link on the way leads then: a directory is told by its number, so that
    // one at the path of an earlier add that is not the one watched then gets a watch of
    // its own.
    const auto found = final_entry(dir);
    if (!found || !found->directory) return std::nullopt;
    for (auto& [id, watch] : watches_) {
      if (watch.volume == found->volume && watch.number == found->number) {
        ++watch.users;
        return id;
      }
    }
    // Opened through the directory's own path, with every link on the way followed, so
    // that it is the directory looked at; where the system cannot name that path (Wine
    // past about 260 characters) through the path given, which names the same directory
    // unless it was replaced in the moment between.
    const HANDLE handle =
        FindFirstChangeNotificationW(long_path_form(found->path).c_str(), FALSE, kFilter);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    const WatchId id = next_id_++;
    watches_.emplace(id, Watch{found->volume, found->number, handle, 1});
    return id;
  }

  void remove(WatchId id) override {
    const auto found = watches_.find(id);
    if (found == watches_.end() || --found->second.users > 0) return;
    FindCloseChangeNotification(found->second.handle);
    watches_.erase(found);
  }

  std::vector<Change> take_changes() override {
    std::vector<Change> changes;
    for (auto it = watches_.begin(); it != watches_.end();) {
      const DWORD state = WaitForSingleObject(it->second.handle, 0);
      if (state == WAIT_TIMEOUT) {
        ++it;
        continue;
      }
      // Re-arm for the next change; a handle that cannot be re-armed has ended.
      if (state == WAIT_OBJECT_0 && FindNextChangeNotification(it->second.handle)) {
        changes.push_back(Change{.watch = it->first, .name = {}});
        ++it;
        continue;
      }
      changes.push_back(Change{.watch = it->first, .name = {}, .watch_ended = true});
      FindCloseChangeNotification(it->second.handle);
      it = watches_.erase(it);
    }
    return changes;
  }

  // The watches are not safe to look at while another thread takes changes.
  bool may_have_changes() const override { return true; }

 private:
  struct Watch {
    std::uint32_t volume;  // the directory's FinalEntry::volume and number
    std::uint64_t number;
    HANDLE handle;
    int users;
  };
  std::map<WatchId, Watch> watches_;
  WatchId next_id_ = 1;
};

}  // namespace

std::unique_ptr<DirWatch> make_dir_watch() {
  return std::make_unique<ChangeNotificationWatch>();
}

}  // namespace tesmari::platform
