#pragma once
// The `serve` command: the configuration, the command line's serve options over it, and
// the daemon.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "config/daemon_config.hpp"
#include "daemon/log_buffer.hpp"
#include "main/cli.hpp"

namespace tesmari::main {

// Applies each given option: the port, the back-end port base, the back-end host (taken
// as it is) and the keep-alive replace their settings; each given switch turns its
// setting on. What is not given keeps the configured value, so the command line can
// turn a switch on but never off.
void apply_serve_options(config::DaemonConfig& config, const commands::Serve& options);

// Loads the configuration, applies `options` and runs the daemon until it has shut
// down. Returns the exit status: 0, or 1 after "Error: {}" on standard error when the
// daemon could not start.
boost::asio::awaitable<int> run_serve(commands::Serve options,
                                      std::shared_ptr<daemon::log_buffer::LogBuffer> ring);

}  // namespace tesmari::main
