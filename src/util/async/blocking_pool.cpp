#include "util/async/blocking_pool.hpp"

#include <exception>
#include <mutex>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/async/lane_queue.hpp"

namespace tesmari::util::async {

namespace asio = boost::asio;

struct BlockingPool::Queue {
  std::mutex mutex;
  LaneQueue<std::move_only_function<void()>> jobs;  // guarded by mutex
};

BlockingPool::BlockingPool(std::size_t threads)
    : queue_(std::make_unique<Queue>()),
      pool_(std::make_unique<asio::thread_pool>(threads > 0 ? threads : 1)) {}

BlockingPool::~BlockingPool() {
  pool_->join();
}

void BlockingPool::post(Lane lane, std::function<void()> job) {
  enqueue(lane, std::move(job));
}

void BlockingPool::enqueue(Lane lane, std::move_only_function<void()> job) {
  {
    const std::lock_guard lock(queue_->mutex);
    queue_->jobs.push(lane, std::move(job));
  }
  // One turn for each job queued: whichever thread takes it runs the job whose turn it is
  // then, which need not be this one.
  asio::post(*pool_, [this] {
    std::optional<std::move_only_function<void()>> job;
    {
      const std::lock_guard lock(queue_->mutex);
      job = queue_->jobs.pop();
    }
    if (job) (*job)();
  });
}

asio::awaitable<bool> BlockingPool::run_erased(Asker asker, std::function<void()> job) {
  // The caller's context counts the job as work until the caller resumes. That count
  // travels with the completion and ends on the caller's side: once the completion is
  // posted, the pool thread touches nothing of the caller's, whose context may end as
  // soon as the caller has finished.
  auto initiate = [this](auto handler, Asker asker, std::function<void()> job) {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    enqueue(asker.lane, [handler = std::move(handler), work = std::move(work),
                         abandoned = std::move(asker.gone), job = std::move(job)]() mutable {
      std::exception_ptr failure;
      const bool runs = !abandoned || !abandoned();
      if (runs) {
        try {
          job();
        } catch (...) {
          failure = std::current_exception();
        }
      }
      // What the two hold (an event of the caller's context) goes before the caller may end.
      abandoned = nullptr;
      job = nullptr;
      const auto caller = work.get_executor();
      asio::post(caller,
                 [handler = std::move(handler), work = std::move(work), failure, runs]() mutable {
                   work.reset();
                   std::move(handler)(failure, runs);
                 });
    });
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                          void(std::exception_ptr, bool)>(
      initiate, asio::use_awaitable, std::move(asker), std::move(job));
}

}  // namespace tesmari::util::async
