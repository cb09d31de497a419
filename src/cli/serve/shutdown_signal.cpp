/*
 * The first signal or service stop ends the wait, and the signal set then passes to a detached
 * task that waits for the next signal. Keeping one set alive through both waits leaves no gap in
 * which a signal would get its default handling.
 */
#include "cli/serve/shutdown_signal.hpp"

#include <csignal>
#include <memory>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cli/serve/log_target.hpp"
#include "util/async/join_handle.hpp"
#include "util/log.hpp"
#include "windows_svc/shutdown_notify.hpp"

namespace tesmari::cli::serve {
namespace {

namespace asio = boost::asio;

// Keeps the handlers installed for the rest of the task's life and acts on the next
// signal.
asio::awaitable<void> watch_later_signal(std::unique_ptr<asio::signal_set> signals,
                                         LaterSignalAction on_later_signal) {
  co_await signals->async_wait(asio::use_awaitable);
  on_later_signal();
}

}  // namespace

asio::awaitable<void> shutdown_signal(LaterSignalAction on_later_signal) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  auto signals = std::make_unique<asio::signal_set>(executor);
  boost::system::error_code ec;
  signals->add(SIGINT, ec);
  if (!ec) signals->add(SIGTERM, ec);
  if (ec) {
    log::debug(kTarget, "Ctrl+C handler not installed: {}", ec.message());
    // When SIGINT was added but SIGTERM failed, destroying the set removes the SIGINT handler,
    // which would otherwise swallow Ctrl-C with nobody waiting for it.
    signals.reset();
    co_await windows_svc::wait_for_shutdown();
    co_return;
  }
  // The operator finishes with the first side to succeed and cancels the other, so the set has no
  // wait pending when it is moved on.
  co_await (signals->async_wait(asio::use_awaitable) || windows_svc::wait_for_shutdown());
  util::async::spawn(executor, "later shutdown signal",
                     watch_later_signal(std::move(signals), std::move(on_later_signal)));
}

}  // namespace tesmari::cli::serve
