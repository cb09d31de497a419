/*
 * Lets callers that want the GPU list at the same moment share one query of the source. Both list
 * methods go through shared_list, which under the mutex either returns the kept list, joins the
 * query under way or starts a new one. The caller that starts a query runs it in its own coroutine
 * and stores the list in last_ and in the Query, where the joined callers read it once the event
 * wakes them.
 */
#include "daemon/server/shared_gpu_probe.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>

namespace tesmari::daemon::server {
namespace asio = boost::asio;
using engine::process::GpuInfo;

SharedGpuProbe::SharedGpuProbe(std::shared_ptr<GpuProbe> source,
                               std::chrono::steady_clock::duration reuse, Clock clock)
    : source_(std::move(source)), reuse_(reuse), clock_(std::move(clock)) {}

asio::awaitable<std::vector<GpuInfo>> SharedGpuProbe::recent_gpus() {
  return shared_list(reuse_);
}

asio::awaitable<std::vector<GpuInfo>> SharedGpuProbe::list_gpus() {
  return shared_list(std::nullopt);
}

asio::awaitable<std::optional<std::uint64_t>> SharedGpuProbe::process_vram_mb(std::uint32_t pid) {
  return source_->process_vram_mb(pid);
}

asio::awaitable<std::vector<GpuInfo>> SharedGpuProbe::shared_list(
    std::optional<std::chrono::steady_clock::duration> max_age) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  for (;;) {
    std::shared_ptr<Query> query;
    bool runs = false;
    {
      const std::lock_guard lock(mutex_);
      // With a reuse time of 3 s, a list begun 2.9 s ago is returned and one begun exactly 3 s ago
      // is not.
      if (max_age && last_ && clock_() - last_->began < *max_age) co_return last_->gpus;
      if (!under_way_) {
        under_way_ = std::make_shared<Query>(executor);
        runs = true;
      }
      query = under_way_;
    }
    if (runs) co_return co_await run_query(std::move(query));
    co_await query->done.wait();
    const std::lock_guard lock(mutex_);
    // A query that threw leaves no list: the loop starts over, and the first waiter to take the
    // lock runs the next query.
    if (query->gpus) co_return *query->gpus;
  }
}

asio::awaitable<std::vector<GpuInfo>> SharedGpuProbe::run_query(std::shared_ptr<Query> query) {
  struct Ends {
    SharedGpuProbe& probe;
    Query& query;
    ~Ends() {
      {
        const std::lock_guard lock(probe.mutex_);
        // Cleared before the event is set, so that a woken waiter that asks again cannot join the
        // ended query.
        if (probe.under_way_.get() == &query) probe.under_way_.reset();
      }
      query.done.set();
    }
  };
  // Declared before the lock below and so destroyed after it: the destructor takes mutex_ itself
  // and would deadlock if that lock were still held. It also runs when the source throws.
  const Ends ends{*this, *query};
  const auto began = clock_();
  std::vector<GpuInfo> gpus = co_await source_->list_gpus();
  const std::lock_guard lock(mutex_);
  last_ = Reading{gpus, began};
  query->gpus = gpus;
  co_return gpus;
}

}  // namespace tesmari::daemon::server
