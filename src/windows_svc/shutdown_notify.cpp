#include "windows_svc/shutdown_notify.hpp"

#include <atomic>

namespace tesmari::windows_svc {
namespace {

constinit std::atomic<bool> shutdown_requested = false;

}  // namespace

util::async::Notify& shutdown_notify() {
  static util::async::Notify notify;
  return notify;
}

void request_shutdown() {
  // Set before the wake: a wait that begins between the two sees the flag.
  shutdown_requested = true;
  shutdown_notify().notify_waiters();
}

boost::asio::awaitable<void> wait_for_shutdown() {
  return shutdown_notify().wait_unless([] { return shutdown_requested.load(); });
}

}  // namespace tesmari::windows_svc
