#pragma once
// The daemon's records of one back-end that runs, loads or is being stopped, and the
// model key that indexes them.
//
// Plain records owned by DaemonState and guarded by its lock; a StopStatus inside is
// shared with the task that stops the back-end and carries its own mutex.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/process/backend_process.hpp"
#include "engine/process/stop_status.hpp"
#include "engine/recipe/recipe.hpp"
#include "engine/recipe/recipe_facts.hpp"
#include "net/upstream_identity.hpp"
#include "util/atomic_time_point.hpp"

namespace tesmari::daemon::server {

// The key of every per-model map of the daemon: the recipe file's path as text, with
// whatever is not valid Unicode replaced by U+FFFD. Two names of one file share a key.
std::string model_key(const std::filesystem::path& recipe_path);
// model_key of the recipe whose facts `facts` are, worked out with them.
inline const std::string& model_key(const engine::recipe::RecipeFacts& facts) {
  return facts.path_text;
}

// The cache line size of the machines the daemon runs on.
inline constexpr std::size_t kCacheLineBytes = 64;

// A back-end that answered its health check. Owns the process: destroying the record
// kills the back-end's whole process tree.
struct LoadedModel {
  std::optional<std::int64_t> runtime_context;  // reported by the back-end after start
  engine::process::BackendProcess process;
  // Of `process.recipe`, worked out at the first request that reads them.
  engine::recipe::RecipeFactsOnce facts{};
  // New for each start; the idle connections to the back-end end with the record.
  net::UpstreamIdentity upstream{};
  // Renewed by touch_model, under the state's shared lock as well, by every request: on a
  // cache line of its own, so that the renewals do not evict the fields above from the
  // caches of the other threads that read them for their requests.
  alignas(kCacheLineBytes) mutable util::AtomicTimePoint last_used;
};

// A back-end that was started and is not healthy yet. The load procedure owns the
// process; this entry only describes it.
struct LoadingModel {
  engine::recipe::Recipe recipe;
  std::string host;
  std::optional<std::uint32_t> pid;
  std::chrono::steady_clock::time_point started;
  std::uint16_t port = 0;
};

// A back-end being stopped. The stop task owns the process and writes `status`.
struct UnloadingModel {
  engine::recipe::Recipe recipe;
  std::string host;
  std::optional<std::uint32_t> pid;
  std::chrono::steady_clock::time_point since;  // when the stop began
  engine::process::StopStatus status{engine::process::kStoppingSigint};
  std::uint16_t port = 0;
};

}  // namespace tesmari::daemon::server
