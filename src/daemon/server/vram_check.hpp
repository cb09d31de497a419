#pragma once
// The VRAM check of a model load: the GPU memory the recipe needed at its last measured
// load (the VRAM cache entry of its fingerprint) against the free memory the GPUs
// report, with auto-eviction of resident models when it is switched on.
//
// Threading: REQUIRES: the load lock held and no state lock; the state lock is taken
// only for short reads and for the removal of a victim, never across a GPU query, a stop
// or a pause.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/gpu_probe.hpp"
#include "daemon/server/shared_state.hpp"
#include "engine/process/gpu.hpp"
#include "engine/recipe/recipe.hpp"

namespace tesmari::daemon::server {

// The memory in MiB that a recipe split over `tensor_parallel_size` GPUs may use: above
// 1, the free memory of all listed GPUs summed; otherwise the largest free memory of one
// GPU. 0 without a GPU.
std::uint64_t available_vram_mb(const std::vector<engine::process::GpuInfo>& gpus,
                                std::uint64_t tensor_parallel_size);

// Passes when the fingerprint has no cache entry, when no GPU is listed, or when the
// cached need is at most the available memory. Otherwise, with auto_evict off, refuses
// with "Model '{name}' requires cached post-load VRAM of {:.2} GB ({} MB), but only
// {:.2} GB ({} MB) is available. Refusing to load. ..." and stops nothing. With
// auto_evict on it stops loaded models one at a time (idle ones first, the least
// recently used first, a 150 ms pause after each) until the need fits the available
// memory by the same rule, then passes, or refuses with "... is available even after
// auto-evicting resident models." when nothing is left. Evicted models leave `loaded`
// and are stopped with the stop sequence; they do not show as stopping.
boost::asio::awaitable<std::expected<void, std::string>> check_vram(
    SharedState shared, const engine::recipe::Recipe& recipe, const std::string& fingerprint,
    GpuProbe& gpus);

}  // namespace tesmari::daemon::server
