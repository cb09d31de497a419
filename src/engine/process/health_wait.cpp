#include "engine/process/health_wait.hpp"

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/process/upstream_http_probe.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace tesmari::engine::process {
namespace asio = boost::asio;
using recipe::EngineError;
using std::chrono::steady_clock;

namespace {

constexpr std::chrono::milliseconds kRequestTimeout{2000};

bool is_success(const std::optional<HttpProbe::Answer>& answer) {
  return answer && answer->status >= 200 && answer->status <= 299;
}

// One GET of `path`; the target is a named value (g++ 12 destroys an aggregate temporary
// passed by value into a coroutine twice).
asio::awaitable<bool> succeeds(HttpProbe& http, const BackendProcess& process,
                               std::string_view path, std::optional<std::string> authorization) {
  HttpProbe::Target target{process.host, process.port, std::string(path)};
  co_return is_success(
      co_await http.get(std::move(target), std::move(authorization), kRequestTimeout));
}

asio::awaitable<bool> attempt(HttpProbe& http, const BackendProcess& process) {
  if (health_route(process.recipe.backend) == HealthRoute::ModelsWithApiKey) {
    auto bearer = process.bearer_header();
    if (!bearer) co_return false;
    co_return co_await succeeds(http, process, "/v1/models", std::move(bearer));
  }
  if (co_await succeeds(http, process, "/health", std::nullopt)) co_return true;
  co_return co_await succeeds(http, process, "/v1/models", std::nullopt);
}

}  // namespace

HealthRoute health_route(recipe::BackendKind kind) {
  return kind == recipe::BackendKind::UnslothStudio ? HealthRoute::ModelsWithApiKey
                                                    : HealthRoute::HealthThenModels;
}

asio::awaitable<std::expected<void, EngineError>> wait_healthy(HttpProbe& http,
                                                               const BackendProcess& process,
                                                               std::uint64_t limit_secs,
                                                               std::uint64_t interval_ms) {
  const auto start = steady_clock::now();
  asio::steady_timer pause(co_await asio::this_coro::executor);
  while (true) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(steady_clock::now() - start);
    if (static_cast<std::uint64_t>(elapsed.count()) > limit_secs) {
      co_return std::unexpected(EngineError::HealthCheckFailed{limit_secs});
    }
    if (process.has_exited()) {
      co_return std::unexpected(
          EngineError::SpawnFailed{"Backend process exited before becoming healthy"});
    }
    if (co_await attempt(http, process)) {
      const std::chrono::duration<double> took = steady_clock::now() - start;
      log::info("tesmari::engine::process", "Model healthy after {:.1f}s", took.count());
      co_return std::expected<void, EngineError>{};
    }
    pause.expires_after(util::saturating_millis(interval_ms));
    co_await pause.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<std::expected<void, EngineError>> wait_healthy(const BackendProcess& process,
                                                               const config::DaemonConfig& config) {
  UpstreamHttpProbe http;
  co_return co_await wait_healthy(http, process, config.health_check_secs,
                                  config.health_check_interval_ms);
}

}  // namespace tesmari::engine::process
