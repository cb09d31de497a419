#pragma once
// The repair of the "Daemon" row: start the service, or say how to start the daemon.

#include <boost/asio/awaitable.hpp>

#include "cli/console.hpp"

namespace tesmari::cli::doctor {

boost::asio::awaitable<void> fix_daemon(Console& console);

}  // namespace tesmari::cli::doctor
