#pragma once
// The process-wide stop request: the service control handler wakes it on Stop and
// Preshutdown, and the daemon's shutdown waits on it beside Ctrl-C. It exists, with no
// waiter, from the first use on and lives until the process ends.
//
// Safe for concurrent use from any thread (the control handler calls `notify_waiters`
// from the service manager's thread). A wake reaches only the tasks waiting at that
// moment; nothing is stored for a later waiter.

#include "util/async/notify.hpp"

namespace tesmari::windows_svc {

util::async::Notify& shutdown_notify();

}  // namespace tesmari::windows_svc
