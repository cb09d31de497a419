#pragma once
// A small thread pool of fixed size for blocking calls (an HTTP request through libcurl, a
// file read, a slow external program) made from coroutines, so that they never hold an
// io_context thread. However many jobs come, no more than the pool's threads run at once:
// the others wait in a queue and start in the order they were queued.
//
// Safe for concurrent use from any thread. Destroy the pool only after the tasks that await
// it have ended, and never from one of its own jobs: the destructor waits for the jobs
// that are queued or running.

#include <cstddef>
#include <expected>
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
  // What a job that was abandoned before it started gives instead of its result.
  struct Dropped {};

  // `threads` threads (at least one), all started at once.
  explicit BlockingPool(std::size_t threads);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` on a pool thread and resumes the caller on its own executor with the job's
  // result (or its exception). The job cannot be interrupted: a cancelled caller still
  // waits for it to return.
  template <typename Job>
  boost::asio::awaitable<std::invoke_result_t<Job&>> run(Job job) {
    auto ran = co_await run_unless(nullptr, std::move(job));
    if constexpr (!std::is_void_v<std::invoke_result_t<Job&>>) co_return std::move(*ran);
  }

  // `run`, unless `abandoned` (when given) returns true as a thread takes the job from the
  // queue: the job then never runs and the caller resumes with Dropped. For work whose
  // asker may leave while it waits its turn (a client that went away). `abandoned` runs on
  // the pool thread and must be cheap and safe there (a look at an atomic flag).
  template <typename Job>
  boost::asio::awaitable<std::expected<std::invoke_result_t<Job&>, Dropped>> run_unless(
      std::function<bool()> abandoned, Job job) {
    using Result = std::invoke_result_t<Job&>;
    if constexpr (std::is_void_v<Result>) {
      if (!co_await run_erased(std::move(abandoned), [&] { job(); })) {
        co_return std::unexpected(Dropped{});
      }
      co_return std::expected<void, Dropped>{};
    } else {
      // The caller's frame stays suspended until the job has returned or been dropped.
      std::optional<Result> result;
      if (!co_await run_erased(std::move(abandoned), [&] { result.emplace(job()); })) {
        co_return std::unexpected(Dropped{});
      }
      co_return std::move(*result);
    }
  }

  // Queues `job` behind the others, with nobody awaiting it. It must not throw.
  void post(std::function<void()> job);

 private:
  // Resumes the caller once `job` has run (true) or was dropped (false).
  boost::asio::awaitable<bool> run_erased(std::function<bool()> abandoned,
                                          std::function<void()> job);

  std::unique_ptr<boost::asio::thread_pool> pool_;
};

}  // namespace tesmari::util::async
