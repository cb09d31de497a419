#include "util/async/blocking_pool.hpp"

#include <exception>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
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
  // The caller's context counts the job as work until the caller resumes. That count
  // travels with the completion and ends on the caller's side: once the completion is
  // posted, the pool thread touches nothing of the caller's, whose context may end as
  // soon as the caller has finished.
  auto initiate = [this](auto handler, std::function<void()> job) {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    asio::post(*pool_, [handler = std::move(handler), work = std::move(work),
                        job = std::move(job)]() mutable {
      std::exception_ptr failure;
      try {
        job();
      } catch (...) {
        failure = std::current_exception();
      }
      const auto caller = work.get_executor();
      asio::post(caller, [handler = std::move(handler), work = std::move(work), failure]() mutable {
        work.reset();
        std::move(handler)(failure);
      });
    });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
      initiate, asio::use_awaitable, std::move(job));
}

}  // namespace tesmari::util::async
