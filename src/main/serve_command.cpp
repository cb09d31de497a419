/*
 * Overlays the command line on the loaded configuration, runs the daemon with the result and turns
 * its outcome into an exit status.
 */
#include "main/serve_command.hpp"

#include <cstdio>
#include <utility>

#include "cli/serve/serve.hpp"
#include "util/console.hpp"

namespace tesmari::main {

void apply_serve_options(config::DaemonConfig& config, const commands::Serve& options) {
  // Presence is tested, not value, so a given 0 would still replace the configured number.
  if (options.port) config.daemon_port = *options.port;
  if (options.vllm_port) config.backend_port_base = *options.vllm_port;
  if (options.vllm_host) config.backend_host = *options.vllm_host;
  if (options.keepalive) config.keepalive_secs = *options.keepalive;
  // An absent switch reads as false, so copying it unconditionally would clear a setting that the
  // configuration turned on.
  if (options.auto_load) config.auto_load = true;
  if (options.auto_evict) config.auto_evict = true;
  if (options.verbose) config.verbose = true;
  if (options.allow_custom_binaries) config.allow_custom_binaries = true;
}

// Parameters are taken by value because a reference could dangle once the coroutine suspends.
boost::asio::awaitable<int> run_serve(commands::Serve options,
                                      std::shared_ptr<daemon::log_buffer::LogBuffer> ring) {
  config::DaemonConfig config = config::load_config();
  apply_serve_options(config, options);
  const auto served = co_await cli::serve::serve(std::move(config), std::move(ring));
  if (!served) {
    util::print_flushed(stderr, "Error: {}\n", engine::recipe::fmt_engine_error(served.error()));
    co_return 1;
  }
  co_return 0;
}

}  // namespace tesmari::main
