#include "daemon/server/shared_gpu_probe.hpp"

#include <utility>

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
  std::uint64_t ended_before = 0;
  {
    const std::lock_guard lock(mutex_);
    if (max_age && last_ && clock_() - last_->began < *max_age) co_return last_->gpus;
    ended_before = queries_ended_;
  }
  const auto query_guard = co_await query_lock_.lock();
  {
    // A query that ended while this caller waited for its turn ran when it asked.
    const std::lock_guard lock(mutex_);
    if (queries_ended_ != ended_before) co_return last_->gpus;
  }
  const auto began = clock_();
  std::vector<GpuInfo> gpus = co_await source_->list_gpus();
  const std::lock_guard lock(mutex_);
  last_ = Reading{gpus, began};
  ++queries_ended_;
  co_return gpus;
}

}  // namespace tesmari::daemon::server
