#pragma once
// The daemon: `serve` runs it from start to the end of its shutdown.

#include <expected>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "config/daemon_config.hpp"
#include "daemon/log_buffer.hpp"
#include "engine/recipe/engine_error.hpp"

namespace tesmari::cli::serve {

// Raises the descriptor limit (platform::raise_descriptor_limit), builds the shared state
// from `config` and `log_buffer`, binds "0.0.0.0:{daemon_port}", logs and prints the banner
// and serves HTTP/1.1 and HTTP/2, as many connections as the limit leaves room for
// (net::connection_bounds), until the shutdown cleanup has run and every open connection
// has ended; then kills whatever process trees are left and returns. A port that cannot be
// bound returns at once, with nothing printed, SpawnFailed "bind 0.0.0.0:{port}: {system's
// text}"; an error that ends the serve loop returns SpawnFailed with that error's text.
boost::asio::awaitable<std::expected<void, engine::recipe::EngineError>> serve(
    config::DaemonConfig config, std::shared_ptr<daemon::log_buffer::LogBuffer> log_buffer);

}  // namespace tesmari::cli::serve
