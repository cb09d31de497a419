/*
 * Both queries hand straight over to the engine::process functions of the same name and pass their
 * results on unchanged.
 */
#include "daemon/server/gpu_probe.hpp"

namespace tesmari::daemon::server {

boost::asio::awaitable<std::vector<engine::process::GpuInfo>> NvidiaSmiProbe::list_gpus() {
  co_return co_await engine::process::list_gpus();
}

boost::asio::awaitable<std::optional<std::uint64_t>> NvidiaSmiProbe::process_vram_mb(
    std::uint32_t pid) {
  co_return co_await engine::process::process_vram_mb(pid);
}

}  // namespace tesmari::daemon::server
