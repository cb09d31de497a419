#include "engine/process/stop_backend.hpp"

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/process/kill_process_tree.hpp"
#include "engine/process/lms_unload.hpp"
#include "engine/process/log_target.hpp"
#include "util/log.hpp"

namespace tesmari::engine::process {
namespace asio = boost::asio;
using std::chrono::steady_clock;

namespace {

constexpr std::chrono::seconds kSecondRequestAfter{5};
constexpr std::chrono::seconds kForceAfter{10};
constexpr std::chrono::milliseconds kPollInterval{100};

// Whole seconds since `start`, truncated, as the thresholds are measured.
std::chrono::seconds whole_seconds_since(steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::seconds>(steady_clock::now() - start);
}

void force_end(BackendProcess& process, std::uint32_t pid,
               const std::optional<StopStatus>& status) {
  log::warn(kTarget, "Process group {} didn't exit gracefully after 10s, forcing kill", pid);
  set_status(status, kKillingSigkill);
  kill_process_tree(pid, platform::TreeSignal::Forced);
  process.child.kill();
  (void)process.child.try_wait();
  set_status(status, kExited);
}

}  // namespace

asio::awaitable<void> stop_backend(BackendProcess& process, std::optional<StopStatus> status) {
  if (process.recipe.backend == recipe::BackendKind::Lms) co_await unload_lms_model(process.recipe);
  const auto pid_value = process.pid();
  if (!pid_value || *pid_value <= 1) co_return;
  const std::uint32_t pid = *pid_value;

  set_status(status, kStoppingSigint);
  log::info(kTarget, "Stopping PID {} (taskkill /T)", pid);
  kill_process_tree(pid, platform::TreeSignal::Graceful);

  const auto start = steady_clock::now();
  bool second_request_sent = false;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    auto state = process.child.try_wait();
    if (!state) {
      log::warn(kTarget, "Error waiting for process: {}", state.error().message());
      set_status(status, kExited);
      co_return;
    }
    if (*state) {
      log::info(kTarget, "Process and process group {} exited cleanly with {}", pid,
                platform::describe(**state));
      set_status(status, kExited);
      co_return;
    }
    if (!second_request_sent && whole_seconds_since(start) >= kSecondRequestAfter) {
      second_request_sent = true;
      log::info(kTarget, "Process group {} still alive after 5s, sending second SIGINT", pid);
      set_status(status, kStoppingSigint2);
      kill_process_tree(pid, platform::TreeSignal::Graceful);
    }
    if (whole_seconds_since(start) >= kForceAfter) {
      force_end(process, pid, status);
      co_return;
    }
    timer.expires_after(kPollInterval);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace tesmari::engine::process
