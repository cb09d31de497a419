#pragma once
// How much GPU memory a freshly loaded back-end occupies, for the VRAM cache: the
// tool's figure for its process, else the growth of the first GPU's used memory since
// just before the start.

#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/gpu_probe.hpp"

namespace tesmari::daemon::server {

// The smallest growth of the first GPU's used memory that counts as the load's own.
inline constexpr std::uint64_t kMinimumVramDeltaMb = 51;

// The first GPU's used memory in MiB; 0 without a GPU. Taken just before a back-end
// starts, it is the baseline of the measurement.
boost::asio::awaitable<std::uint64_t> first_gpu_used_mb(GpuProbe& gpus);

// The measurement from its figures: a per-process figure above 0 wins; otherwise the
// growth from `baseline_mb` to `after_mb` when it is kMinimumVramDeltaMb or more; else
// 0 (nothing measured).
std::uint64_t measured_vram_mb(std::optional<std::uint64_t> process_mb, std::uint64_t baseline_mb,
                               std::uint64_t after_mb);

// Queries the GPUs once more and, when `pid` is known, the back-end's own figure, and
// returns measured_vram_mb of them.
boost::asio::awaitable<std::uint64_t> measure_load_vram_mb(GpuProbe& gpus,
                                                           std::uint64_t baseline_mb,
                                                           std::optional<std::uint32_t> pid);

}  // namespace tesmari::daemon::server
