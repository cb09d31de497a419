#pragma once
// The `debug` command: the daemon's debug mode (every proxied prompt is logged; the
// configuration key `verbose`).

#include <boost/asio/awaitable.hpp>

#include "cli/console.hpp"
#include "cli/daemon_switch.hpp"

namespace tesmari::cli::debug {

boost::asio::awaitable<int> debug(SwitchAction action, Console& console);

}  // namespace tesmari::cli::debug
