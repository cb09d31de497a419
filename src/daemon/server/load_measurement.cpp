/*
 * Reads the used memory of the first GPU in the list and weighs it against an earlier reading and
 * the figure for one process. The caller takes the baseline before the start and hands it back in
 * afterwards.
 */
#include "daemon/server/load_measurement.hpp"

namespace tesmari::daemon::server {
namespace asio = boost::asio;

asio::awaitable<std::uint64_t> first_gpu_used_mb(GpuProbe& gpus) {
  const auto list = co_await gpus.list_gpus();
  co_return list.empty() ? 0 : list.front().memory_used_mb;
}

std::uint64_t measured_vram_mb(std::optional<std::uint64_t> process_mb, std::uint64_t baseline_mb,
                               std::uint64_t after_mb) {
  if (process_mb && *process_mb > 0) return *process_mb;
  // The values are unsigned, so without the comparison a drop in used memory would wrap to a huge
  // growth. From a baseline of 1000, 1050 gives 0 and 1051 gives 51.
  const std::uint64_t delta = after_mb > baseline_mb ? after_mb - baseline_mb : 0;
  return delta >= kMinimumVramDeltaMb ? delta : 0;
}

asio::awaitable<std::uint64_t> measure_load_vram_mb(GpuProbe& gpus, std::uint64_t baseline_mb,
                                                    std::optional<std::uint32_t> pid) {
  const std::uint64_t after_mb = co_await first_gpu_used_mb(gpus);
  std::optional<std::uint64_t> process_mb;
  if (pid) process_mb = co_await gpus.process_vram_mb(*pid);
  co_return measured_vram_mb(process_mb, baseline_mb, after_mb);
}

}  // namespace tesmari::daemon::server
