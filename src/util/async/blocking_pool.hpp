#pragma once
// A small dedicated thread pool for blocking calls (an HTTP request through libcurl, a slow
// external program) made from coroutines, so that they never hold an io_context thread.
//
// Safe for concurrent use from any thread. Destroy the pool only after the tasks that await
// it have ended: the destructor waits for the jobs that are running.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace boost::asio {
class thread_pool;
}

namespace tesmari::util::async {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` on a pool thread and resumes the caller on its own executor with the job's
  // result (or its exception). The job cannot be interrupted: a cancelled caller still
  // waits for it to return.
  template <typename Job>
  boost::asio::awaitable<std::invoke_result_t<Job&>> run(Job job) {
    using Result = std::invoke_result_t<Job&>;
    if constexpr (std::is_void_v<Result>) {
      co_await run_erased([&] { job(); });
    } else {
      // The caller's frame stays suspended until the job has returned.
      std::optional<Result> result;
      co_await run_erased([&] { result.emplace(job()); });
      co_return std::move(*result);
    }
  }

 private:
  boost::asio::awaitable<void> run_erased(std::function<void()> job);

  std::unique_ptr<boost::asio::thread_pool> pool_;
};

}  // namespace tesmari::util::async
