#include "engine/process/output_drain.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tesmari::engine::process {

namespace asio = boost::asio;

asio::awaitable<void> wait_drained(const OutputDrain& drain, std::chrono::milliseconds limit) {
  constexpr std::chrono::milliseconds kCheckEvery{10};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!drain.drained() && std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(kCheckEvery);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace tesmari::engine::process
