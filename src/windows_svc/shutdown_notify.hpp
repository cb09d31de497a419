#pragma once
// The process-wide stop request: the service control handler wakes it on Stop and
// Preshutdown, and the daemon's shutdown waits on it beside Ctrl-C. It exists, with no
// waiter, from the first use on and lives until the process ends.
//
// Safe for concurrent use from any thread (the control handler runs on the service
// manager's thread). A wake of `shutdown_notify` reaches only the tasks waiting at that
// moment; `request_shutdown` is also remembered, so that a daemon still starting when the
// service is told to stop shuts down as soon as it begins to wait.

#include <boost/asio/awaitable.hpp>

#include "util/async/notify.hpp"

namespace tesmari::windows_svc {

util::async::Notify& shutdown_notify();

// Wakes the waiters of `shutdown_notify` and is remembered for the rest of the process.
void request_shutdown();

// Completes at the next wake of `shutdown_notify`, or at once when `request_shutdown` has
// been called. Cancellable as `Notify::wait`.
boost::asio::awaitable<void> wait_for_shutdown();

}  // namespace tesmari::windows_svc
