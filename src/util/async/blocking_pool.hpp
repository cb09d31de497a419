#pragma once
// A small thread pool of fixed size for blocking calls (an HTTP request through libcurl, a
// file read, a slow external program) made from coroutines, so that they never hold an
// io_context thread. However many jobs come, no more than the pool's threads run at once:
// the others wait in a queue of two lines of lanes (TwoLineQueue). The first line goes
// ahead of the second, which still keeps a share of the turns; within a line, jobs start in
// turn, one of each lane that has any, and those of one lane in the order they were
// queued. So one asker that queues many jobs (the requests of one client connection) holds
// up another's job of its line by at most one job of its own: give each party that may
// queue many jobs a lane of its own, and the work that must not wait behind others' (the
// machine's own clients') the first line.
//
// Safe for concurrent use from any thread. Destroy the pool only after the tasks that await
// it have ended, and never from one of its own jobs: the destructor waits for the jobs
// that are queued or running. A context may end while one of its tasks awaits a job: its
// end waits for the job and then destroys the task, unresumed (platform/hand_back.hpp).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "util/async/two_line_queue.hpp"

namespace boost::asio {
class thread_pool;
}

namespace tesmari::util::async {

class BlockingPool {
 public:
  // What a job that was abandoned before it started gives instead of its result.
  struct Dropped {};

  // Where a job waits: a line of the queue, and a lane within it (see above).
  struct Lane {
    Line line;
    std::uint64_t number;
  };
  // The lane of the jobs given none.
  static constexpr Lane kSharedLane{Line::First, 0};

  // Who a job runs for.
  struct Asker {
    Lane lane = kSharedLane;
    // When given, looked at as a thread takes the job from the queue: true means the asker
    // has gone (a client that went away), and the job is dropped. It runs on the pool
    // thread and must be cheap and safe there (a look at an atomic flag).
    std::function<bool()> gone = nullptr;
  };

  // `threads` threads (at least one), all started at once.
  explicit BlockingPool(std::size_t threads);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` on a pool thread, queued in `asker`'s lane, and resumes the caller on its
  // own executor with the job's result (or its exception); unless `asker` has gone when
  // the job's turn comes: the job then never runs and the caller resumes with Dropped. The
  // job cannot be interrupted: a cancelled caller still waits for it to return or be
  // dropped. Whatever the job and the asker's check hold is destroyed before the caller
  // resumes.
  template <typename Job>
  boost::asio::awaitable<std::expected<std::invoke_result_t<Job&>, Dropped>> run_for(Asker asker,
                                                                                     Job job) {
    using Result = std::invoke_result_t<Job&>;
    if constexpr (std::is_void_v<Result>) {
      if (!co_await run_erased(std::move(asker), [&] { job(); })) {
        co_return std::unexpected(Dropped{});
      }
      co_return std::expected<void, Dropped>{};
    } else {
      // The caller's frame stays suspended until the job has returned or been dropped.
      std::optional<Result> result;
      if (!co_await run_erased(std::move(asker), [&] { result.emplace(job()); })) {
        co_return std::unexpected(Dropped{});
      }
      co_return std::move(*result);
    }
  }

  // run_for an asker in `lane` who never leaves: the job runs when its turn comes.
  template <typename Job>
  boost::asio::awaitable<std::invoke_result_t<Job&>> run(Lane lane, Job job) {
    Asker asker{.lane = lane};  // named: g++ 12 destroys a braced argument of a coroutine twice
    auto ran = co_await run_for(std::move(asker), std::move(job));
    if constexpr (!std::is_void_v<std::invoke_result_t<Job&>>) co_return std::move(*ran);
  }

  // run in the shared lane.
  template <typename Job>
  boost::asio::awaitable<std::invoke_result_t<Job&>> run(Job job) {
    return run(kSharedLane, std::move(job));
  }

  // Queues `job` in `lane`, with nobody awaiting it. It must not throw.
  void post(Lane lane, std::function<void()> job);

 private:
  struct Queue;

  // Resumes the caller once `job` has run (true) or was dropped (false).
  boost::asio::awaitable<bool> run_erased(Asker asker, std::function<void()> job);
  // Queues `job` in `lane` and has a thread take the job whose turn it is.
  void enqueue(Lane lane, std::move_only_function<void()> job);

  // The queue outlives the threads, which take its jobs until the pool ends.
  std::unique_ptr<Queue> queue_;
  std::unique_ptr<boost::asio::thread_pool> pool_;
};

}  // namespace tesmari::util::async
