#include "util/async/blocking_pool.hpp"

#include <exception>
#include <mutex>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/hand_back.hpp"
#include "util/async/two_line_queue.hpp"

namespace tesmari::util::async {

namespace asio = boost::asio;

struct BlockingPool::Queue {
  std::mutex mutex;
  TwoLineQueue<std::move_only_function<void()>> jobs;  // guarded by mutex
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
    queue_->jobs.push(lane.line, lane.number, std::move(job));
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
  // The caller's context waits for the job if it ends first, and for the hand-back that
  // posts the caller to it (platform/hand_back.hpp).
  auto initiate = [this](auto handler, Asker asker, std::function<void()> job) {
    enqueue(asker.lane, [hand_back = platform::HandBack(std::move(handler)),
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
      std::move(hand_back)(failure, runs);
    });
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                          void(std::exception_ptr, bool)>(
      initiate, asio::use_awaitable, std::move(asker), std::move(job));
}

}  // namespace tesmari::util::async
