// The directory watcher on Linux: one inotify descriptor, read without blocking.
#include "platform/dir_watch.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace tesmari::platform {
namespace {

constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                  IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                  IN_MOVE_SELF | IN_ONLYDIR;

class InotifyWatch final : public DirWatch {
 public:
  explicit InotifyWatch(int fd) : fd_(fd) {}
  ~InotifyWatch() override { ::close(fd_); }
  InotifyWatch(const InotifyWatch&) = delete;
  InotifyWatch& operator=(const InotifyWatch&) = delete;

  std::optional<WatchId> add(const std::filesystem::path& dir) override {
    const int wd = ::inotify_add_watch(fd_, dir.c_str(), kEvents);
    if (wd < 0) return std::nullopt;
    ++users_[wd];
    return wd;
  }

  void remove(WatchId watch) override {
    const auto found = users_.find(static_cast<int>(watch));
    if (found == users_.end() || --found->second > 0) return;
    users_.erase(found);
    ::inotify_rm_watch(fd_, static_cast<int>(watch));
  }

  std::vector<Change> take_changes() override {
    std::vector<Change> changes;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;  // EAGAIN: nothing more queued
      for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
        inotify_event event{};
        std::memcpy(&event, buffer + at, sizeof event);
        const char* name = buffer + at + sizeof event;
        at += sizeof event + event.len;
        changes.push_back(change_of(event, event.len > 0 ? std::string(name) : std::string()));
      }
    }
    return changes;
  }

  bool may_have_changes() const override {
    pollfd queued{.fd = fd_, .events = POLLIN, .revents = 0};
    int ready = 0;
    do {
      ready = ::poll(&queued, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready != 0;
  }

 private:
  Change change_of(const inotify_event& event, std::string name) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) return Change{};
    // IN_IGNORED: the kernel has dropped the watch (its directory is gone).
    if ((event.mask & IN_IGNORED) != 0) users_.erase(event.wd);
    const bool ended = (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0;
    return Change{
        .watch = event.wd, .name = ended ? std::string() : std::move(name), .watch_ended = ended};
  }

  int fd_;
  std::map<int, int> users_;  // watch descriptor to the number of adds not yet removed
};

}  // namespace

std::unique_ptr<DirWatch> make_dir_watch() {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<InotifyWatch>(fd);
}

}  // namespace tesmari::platform
