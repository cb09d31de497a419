#include "util/async/blocking_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tesmari::util::async {

namespace asio = boost::asio;

struct BlockingPool::Threads {
  explicit Threads(std::size_t most) : max(std::max<std::size_t>(most, 1)) {}

  void serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (!queue.empty()) {
        std::move_only_function<void()> job = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // what the job holds goes before the lock is taken again
        lock.lock();
        continue;
      }
      // Jobs queued before the end still run.
      if (ending) return;
      ++idle;
      queued.wait(lock, [this] { return !queue.empty() || ending; });
      --idle;
    }
  }

  const std::size_t max;
  std::mutex mutex;
  std::condition_variable queued;
  // Guarded by mutex.
  std::deque<std::move_only_function<void()>> queue;
  std::vector<std::thread> running;  // no longer changes once `ending` is set
  std::size_t idle = 0;              // threads waiting for a job
  bool ending = false;
};

BlockingPool::BlockingPool(std::size_t threads) : threads_(std::make_unique<Threads>(threads)) {}

BlockingPool::~BlockingPool() {
  {
    const std::lock_guard lock(threads_->mutex);
    threads_->ending = true;
  }
  threads_->queued.notify_all();
  for (std::thread& thread : threads_->running) thread.join();
}

void BlockingPool::post(std::move_only_function<void()> job) {
  Threads& threads = *threads_;
  {
    const std::lock_guard lock(threads.mutex);
    // One more thread when the jobs already waiting leave none idle for this one.
    if (!threads.ending && threads.queue.size() >= threads.idle &&
        threads.running.size() < threads.max) {
      try {
        threads.running.emplace_back([&threads] { threads.serve(); });
      } catch (const std::system_error&) {
        // A thread that runs already takes the job in its turn.
        if (threads.running.empty()) throw;
      }
    }
    threads.queue.push_back(std::move(job));
  }
  threads.queued.notify_one();
}

asio::awaitable<bool> BlockingPool::run_erased(std::function<bool()> abandoned,
                                               std::function<void()> job) {
  // The caller's context counts the job as work until the caller resumes. That count
  // travels with the completion and ends on the caller's side: once the completion is
  // posted, the pool thread touches nothing of the caller's, whose context may end as
  // soon as the caller has finished.
  auto initiate = [this](auto handler, std::function<bool()> abandoned,
                         std::function<void()> job) {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    post([handler = std::move(handler), work = std::move(work), abandoned = std::move(abandoned),
          job = std::move(job)]() mutable {
      std::exception_ptr failure;
      const bool runs = !abandoned || !abandoned();
      if (runs) {
        try {
          job();
        } catch (...) {
          failure = std::current_exception();
        }
      }
      const auto caller = work.get_executor();
      asio::post(caller, [handler = std::move(handler), work = std::move(work), failure,
                          runs]() mutable {
        work.reset();
        std::move(handler)(failure, runs);
      });
    });
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                          void(std::exception_ptr, bool)>(
      initiate, asio::use_awaitable, std::move(abandoned), std::move(job));
}

}  // namespace tesmari::util::async
