#pragma once
// The `auto-evict` command: whether the daemon stops resident models when an incoming
// model needs their VRAM (the configuration key `auto_evict`).

#include <boost/asio/awaitable.hpp>

#include "cli/console.hpp"
#include "cli/daemon_switch.hpp"

namespace tesmari::cli::auto_evict {

boost::asio::awaitable<int> auto_evict(SwitchAction action, Console& console);

}  // namespace tesmari::cli::auto_evict
