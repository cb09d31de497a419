// The directory watcher on Windows: a change-notification handle per directory, polled
// without waiting. It tells only that something in the directory changed.
#include "platform/dir_watch.hpp"

#include "platform/windows/final_path.hpp"
#include "platform/windows/long_path.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <map>
#include <string>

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
    // A handle watches the directory it was opened on, wherever a link on the way leads
    // later: the directory is named by where `dir` leads now, so that a link re-pointed
    // since an earlier add gets a watch of its own.
    const auto real = final_path(dir);
    if (!real) return std::nullopt;
    const std::wstring name = long_path_form(*real);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return std::nullopt;
    }
    for (auto& [id, watch] : watches_) {
      if (watch.dir == *real) {
        ++watch.users;
        return id;
      }
    }
    const HANDLE handle = FindFirstChangeNotificationW(name.c_str(), FALSE, kFilter);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    const WatchId id = next_id_++;
    watches_.emplace(id, Watch{*real, handle, 1});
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
    std::filesystem::path dir;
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
