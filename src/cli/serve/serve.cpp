#include "cli/serve/serve.hpp"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "cli/serve/crash_watcher.hpp"
#include "cli/serve/keepalive_reaper.hpp"
#include "cli/serve/log_target.hpp"
#include "cli/serve/shutdown_cleanup.hpp"
#include "config/dirs.hpp"
#include "daemon/proxy/proxy_request.hpp"
#include "daemon/server/routes.hpp"
#include "daemon/server/shared_state.hpp"
#include "engine/process/tree_record.hpp"
#include "net/server.hpp"
#include "platform/platform.hpp"
#include "util/async/blocking_pool.hpp"
#include "util/async/join_handle.hpp"
#include "util/async/worker_group.hpp"
#include "util/console.hpp"
#include "util/log.hpp"

namespace tesmari::cli::serve {
namespace {

namespace asio = boost::asio;
using daemon::server::SharedState;
using engine::recipe::EngineError;

constexpr std::string_view kListenAddress = "0.0.0.0";

// The daemon holds at most 1 GiB of request bodies at once, and one connection at most one
// proxied body's worth (with its stream's cost, and the byte past the limit that tells a body
// of unknown length is too long): HTTP/2 streams side by side on a connection take turns
// once that is spent, and a lone request within the proxy's limit never waits. Its
// connections stay within what the descriptor limit in force leaves, served on
// `executor`'s workers (net::connection_bounds).
net::ConnectionLimits connection_limits(std::optional<std::uint64_t> descriptor_limit,
                                        const asio::any_io_executor& executor) {
  net::ConnectionLimits limits;
  limits.bodies_held = std::size_t{1} << 30;
  limits.bodies_held_per_connection =
      daemon::proxy::kMaxProxyBodyBytes + limits.http2_stream_cost + 1;
  const auto workers = util::async::workers_of(executor);
  limits.connections = net::connection_bounds(descriptor_limit, workers ? workers->size() : 1);
  return limits;
}

void print_banner(const std::string& address, bool auto_load, std::uint64_t keepalive_secs) {
  util::print_flushed(stdout, "Tesmari daemon listening on http://{}\n", address);
  if (auto_load) {
    util::print_flushed(stdout, "Auto-load enabled: models will load on first /v1/ request\n");
  }
  util::print_flushed(stdout, "Keep-alive: {}s (loaded models unload after idle period)\n",
                      keepalive_secs);
}

// The keep-alive reaper (every 30 s) and the crash watcher (every 5 s), each detached
// with a handle of the state of its own; they run until the process ends.
void start_periodic_tasks(const asio::any_io_executor& executor, const SharedState& shared) {
  util::async::spawn(executor, "keep-alive reaper", keepalive_reaper(shared));
  util::async::spawn(executor, "crash watcher", crash_watcher(shared));
}

// Ends what a killed daemon left, on a thread of its own: the sweep reads every
// process's state and may take a while, and requests are served meanwhile. The trees
// this daemon starts in that time are never swept.
asio::awaitable<void> end_abandoned_trees_off_thread(
    std::optional<std::filesystem::path> config_dir) {
  util::async::BlockingPool sweeper(1);
  co_await sweeper.run([&] { engine::process::end_abandoned_trees(config_dir); });
}

}  // namespace

asio::awaitable<std::expected<void, EngineError>> serve(
    config::DaemonConfig config, std::shared_ptr<daemon::log_buffer::LogBuffer> log_buffer) {
  const auto executor = co_await asio::this_coro::executor;
  // First, so that whatever the daemon opens may use it; its connections' bounds come from
  // the limit in force.
  const std::optional<std::uint64_t> descriptor_limit = platform::raise_descriptor_limit();
  const std::optional<std::filesystem::path> config_dir = config::config_dir();
  engine::process::record_own_trees(config_dir);
  const std::uint16_t port = config.daemon_port;
  const bool auto_load = config.auto_load;
  const std::uint64_t keepalive_secs = config.keepalive_secs;
  const SharedState shared =
      daemon::server::new_shared_state(std::move(config), std::move(log_buffer));
  net::Handler service = daemon::server::daemon_routes(shared);

  const std::string address = fmt::format("{}:{}", kListenAddress, port);
  auto listener = net::Listener::bind(executor, kListenAddress, port);
  if (!listener) {
    co_return std::unexpected(
        EngineError::SpawnFailed{fmt::format("bind {}: {}", address, listener.error())});
  }
  log::info(kTarget, "Tesmari daemon listening on {}", address);
  print_banner(address, auto_load, keepalive_secs);
  util::async::spawn(executor, "abandoned tree sweep", end_abandoned_trees_off_thread(config_dir));
  start_periodic_tasks(executor, shared);

  std::optional<std::string> failure;
  try {
    co_await net::serve(std::move(*listener), std::move(service), shutdown_cleanup(shared),
                        connection_limits(descriptor_limit, executor));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  kill_remaining_process_trees();
  if (failure) co_return std::unexpected(EngineError::SpawnFailed{std::move(*failure)});
  co_return std::expected<void, EngineError>{};
}

}  // namespace tesmari::cli::serve
