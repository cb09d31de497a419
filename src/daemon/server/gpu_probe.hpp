#pragma once
// The GPU queries of the daemon, behind an interface so that tests can script the
// figures that the VRAM check, the auto-eviction and the load measurement see. The
// daemon asks through SharedGpuProbe (shared_gpu_probe.hpp), which shares the queries of
// an NvidiaSmiProbe among its callers.

#include <cstdint>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/process/gpu.hpp"

namespace tesmari::daemon::server {

class GpuProbe {
 public:
  virtual ~GpuProbe() = default;

  // The GPU list in the tool's order; empty without a GPU or a usable tool.
  virtual boost::asio::awaitable<std::vector<engine::process::GpuInfo>> list_gpus() = 0;
  // The GPU memory in MiB held by `pid`; nothing for none or zero.
  virtual boost::asio::awaitable<std::optional<std::uint64_t>> process_vram_mb(
      std::uint32_t pid) = 0;
};

// "nvidia-smi" through engine::process (bounded in time). Stateless: safe for
// concurrent use.
class NvidiaSmiProbe final : public GpuProbe {
 public:
  boost::asio::awaitable<std::vector<engine::process::GpuInfo>> list_gpus() override;
  boost::asio::awaitable<std::optional<std::uint64_t>> process_vram_mb(std::uint32_t pid) override;
};

}  // namespace tesmari::daemon::server
