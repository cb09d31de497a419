#include "daemon/server/shared_state.hpp"

#include "config/dirs.hpp"

namespace tesmari::daemon::server {

SharedState::SharedState(DaemonState state) : cell_(std::make_shared<Cell>(std::move(state))) {}

SharedState new_shared_state(config::DaemonConfig config,
                             std::shared_ptr<log_buffer::LogBuffer> log_buffer) {
  return new_shared_state(std::move(config), std::move(log_buffer), config::config_dir());
}

SharedState new_shared_state(config::DaemonConfig config,
                             std::shared_ptr<log_buffer::LogBuffer> log_buffer,
                             const std::optional<std::filesystem::path>& vram_cache_dir) {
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
                                 .returned_audio_files = {}});
}

}  // namespace tesmari::daemon::server
