#include "util/async/blocking_pool.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tesmari::util::async {

namespace asio = boost::asio;

BlockingPool::BlockingPool(std::size_t threads)
    : pool_(std::make_unique<asio::thread_pool>(threads)) {}

BlockingPool::~BlockingPool() {
  pool_->join();
}

asio::awaitable<void> BlockingPool::run_erased(std::function<void()> job) {
  co_await asio::co_spawn(
      pool_->get_executor(),
      [job = std::move(job)]() -> asio::awaitable<void> {
        job();
        co_return;
      },
      asio::use_awaitable);
}

}  // namespace tesmari::util::async
