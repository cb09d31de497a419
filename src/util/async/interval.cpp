#include "util/async/interval.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tesmari::util::async {

namespace asio = boost::asio;

asio::awaitable<void> Interval::tick() {
  if (!next_) {
    next_ = std::chrono::steady_clock::now() + period_;
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, *next_);
  co_await timer.async_wait(asio::use_awaitable);
  *next_ += period_;
}

}  // namespace tesmari::util::async
