#pragma once
// A GpuProbe whose figures the test supplies, for the VRAM check, the auto-eviction and
// the load measurement.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "daemon/server/gpu_probe.hpp"

namespace tesmari::test_support {

// One GPU with the given free and used memory in MiB (24576 MiB in total).
inline engine::process::GpuInfo gpu_with(std::uint64_t free_mb, std::uint64_t used_mb = 0) {
  return engine::process::GpuInfo{.index = 0,
                                  .name = "Fake GPU",
                                  .memory_total_mb = 24576,
                                  .memory_free_mb = free_mb,
                                  .memory_used_mb = used_mb};
}

// Set the functions before the probe is used; they may be called from any thread.
class ScriptedGpus : public daemon::server::GpuProbe {
 public:
  std::function<std::vector<engine::process::GpuInfo>()> gpus = [] {
    return std::vector<engine::process::GpuInfo>{};
  };
  std::function<std::optional<std::uint64_t>(std::uint32_t pid)> process_mb = [](std::uint32_t) {
    return std::optional<std::uint64_t>{};
  };

  boost::asio::awaitable<std::vector<engine::process::GpuInfo>> list_gpus() override {
    co_return gpus();
  }
  boost::asio::awaitable<std::optional<std::uint64_t>> process_vram_mb(std::uint32_t pid) override {
    co_return process_mb(pid);
  }
};

}  // namespace tesmari::test_support
