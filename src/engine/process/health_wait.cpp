#include "engine/process/health_wait.hpp"

#include <chrono>

#include <fmt/format.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/log.hpp"

namespace tesmari::engine::process {
namespace asio = boost::asio;
using std::chrono::steady_clock;

namespace {

constexpr std::chrono::milliseconds kRequestTimeout{2000};

bool is_success(const std::optional<HttpProbe::Answer>& answer) {
  return answer && answer->status >= 200 && answer->status <= 299;
}

asio::awaitable<bool> attempt(HttpProbe& http, const BackendProcess& process, HealthRoute route) {
  const std::string models_url = fmt::format("http://{}:{}/v1/models", process.host, process.port);
  if (route == HealthRoute::ModelsWithApiKey) {
    const auto key = process.api_key();
    if (!key) co_return false;
    co_return is_success(
        co_await http.get(models_url, fmt::format("Bearer {}", *key), kRequestTimeout));
  }
  const std::string health_url = fmt::format("http://{}:{}/health", process.host, process.port);
  if (is_success(co_await http.get(health_url, std::nullopt, kRequestTimeout))) co_return true;
  co_return is_success(co_await http.get(models_url, std::nullopt, kRequestTimeout));
}

}  // namespace

asio::awaitable<std::expected<void, HealthWaitError>> wait_healthy(HttpProbe& http,
                                                                   const BackendProcess& process,
                                                                   HealthRoute route,
                                                                   std::uint64_t limit_secs,
                                                                   std::uint64_t interval_ms) {
  const auto start = steady_clock::now();
  asio::steady_timer pause(co_await asio::this_coro::executor);
  while (true) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(steady_clock::now() - start);
    if (static_cast<std::uint64_t>(elapsed.count()) > limit_secs) {
      co_return std::unexpected(HealthWaitError{HealthCheckFailed{limit_secs}});
    }
    if (process.has_exited()) {
      co_return std::unexpected(
          HealthWaitError{SpawnFailed{"Backend process exited before becoming healthy"}});
    }
    if (co_await attempt(http, process, route)) {
      const std::chrono::duration<double> took = steady_clock::now() - start;
      log::info("tesmari::engine::process", "Model healthy after {:.1f}s", took.count());
      co_return std::expected<void, HealthWaitError>{};
    }
    pause.expires_after(std::chrono::milliseconds(interval_ms));
    co_await pause.async_wait(asio::use_awaitable);
  }
}

}  // namespace tesmari::engine::process
