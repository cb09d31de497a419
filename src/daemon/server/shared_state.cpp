/*
 * Builds the daemon's starting state. The shorter overloads of new_shared_state each fill in one
 * default, first the configuration folder and then the GPU queries, and pass on to the longest,
 * which assembles the DaemonState. The constructor moves that into a Cell on the heap, which every
 * copy of the handle shares together with its lock.
 */
#include "daemon/server/shared_state.hpp"

#include "config/dirs.hpp"
#include "daemon/server/shared_gpu_probe.hpp"

namespace tesmari::daemon::server {

// The Cell publishes the configuration's switches as it is built, so `switches()` is right even
// before the first write access.
SharedState::SharedState(DaemonState state, std::shared_ptr<SharedGpuProbe> gpus)
    : cell_(std::make_shared<Cell>(std::move(state), std::move(gpus))) {}

SharedState new_shared_state(config::DaemonConfig config,
                             std::shared_ptr<log_buffer::LogBuffer> log_buffer) {
  return new_shared_state(std::move(config), std::move(log_buffer), config::config_dir());
}

SharedState new_shared_state(config::DaemonConfig config,
                             std::shared_ptr<log_buffer::LogBuffer> log_buffer,
                             const std::optional<std::filesystem::path>& vram_cache_dir) {
  return new_shared_state(
      std::move(config), std::move(log_buffer), vram_cache_dir,
      std::make_shared<SharedGpuProbe>(std::make_shared<NvidiaSmiProbe>()));
}

SharedState new_shared_state(config::DaemonConfig config,
                             std::shared_ptr<log_buffer::LogBuffer> log_buffer,
                             const std::optional<std::filesystem::path>& vram_cache_dir,
                             std::shared_ptr<SharedGpuProbe> gpus) {
  // Designated initializers must keep the order in which DaemonState declares its members. The
  // folder is used twice: to load the cache now, and kept beside it in the state.
  return SharedState(DaemonState{.config = std::move(config),
                                 .tasks = {},
                                 .loaded = {},
                                 .loading = {},
                                 .unloading = {},
                                 .log_buffer = std::move(log_buffer),
                                 .load_lock = std::make_shared<util::async::AsyncMutex>(),
                                 .occupancy = std::make_shared<occupancy::Occupancy>(),
                                 .vram_cache = VramCache::load(vram_cache_dir),
                                 .vram_cache_dir = vram_cache_dir,
                                 .returned_audio_files = {}},
                     std::move(gpus));
}

}  // namespace tesmari::daemon::server
