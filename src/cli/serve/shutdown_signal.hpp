#pragma once
// What starts the daemon's shutdown: Ctrl-C (SIGINT), SIGTERM, or the service's stop
// notification.

#include <functional>

#include <boost/asio/awaitable.hpp>

namespace tesmari::cli::serve {

// Called from a task of its own for a SIGINT or SIGTERM that arrives after the one that
// started the shutdown.
using LaterSignalAction = std::function<void()>;

// Completes at the first SIGINT or SIGTERM, or when SHUTDOWN_NOTIFY wakes its waiters,
// whichever comes first; at once when the service was already told to stop
// (windows_svc::request_shutdown). When the signal handlers cannot be installed, logs DEBUG
// "Ctrl+C handler not installed: {}" and waits for SHUTDOWN_NOTIFY alone. Otherwise the
// handlers stay installed after the wait, so a later signal never ends the process
// behind the daemon's back: it calls `on_later_signal` instead.
boost::asio::awaitable<void> shutdown_signal(LaterSignalAction on_later_signal);

}  // namespace tesmari::cli::serve
