#include "windows_svc/shutdown_notify.hpp"

namespace tesmari::windows_svc {

util::async::Notify& shutdown_notify() {
  static util::async::Notify notify;
  return notify;
}

}  // namespace tesmari::windows_svc
