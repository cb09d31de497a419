#include "daemon/server/vram_check.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/server/log_target.hpp"
#include "daemon/server/model_selection.hpp"
#include "engine/process/stop_backend.hpp"
#include "engine/recipe/parallelism.hpp"
#include "util/log.hpp"

namespace tesmari::daemon::server {
namespace asio = boost::asio;

namespace {

constexpr std::chrono::milliseconds kPauseAfterEviction{150};

double gigabytes(std::uint64_t mebibytes) {
  return static_cast<double>(mebibytes) / 1024.0;
}

std::string shortfall_text(const engine::recipe::Recipe& recipe, std::uint64_t need_mb,
                           std::uint64_t available_mb) {
  return fmt::format(
      "Model '{}' requires cached post-load VRAM of {:.2f} GB ({} MB), but only {:.2f} GB ({} "
      "MB) is available",
      recipe.name, gigabytes(need_mb), need_mb, gigabytes(available_mb), available_mb);
}

std::optional<std::uint64_t> cached_need_mb(const SharedState& shared,
                                            const std::string& fingerprint) {
  const auto state = shared.read();
  const auto entry = state->vram_cache.entries.find(fingerprint);
  if (entry == state->vram_cache.entries.end()) return std::nullopt;
  return entry->second.vram_mb;
}

// The model to stop next: idle models before busy ones, the least recently used first
// (map order among equal times). Nothing when no model is loaded.
std::optional<std::string> choose_victim(const SharedState& shared) {
  const auto state = shared.read();
  if (state->loaded.empty()) return std::nullopt;
  const occupancy::InFlightSnapshot in_flight = state->occupancy->in_flight_snapshot();
  std::vector<const LoadedEntry*> candidates = evictable_models(state->loaded, in_flight.by_model);
  if (candidates.empty()) candidates = all_loaded_models(state->loaded);
  std::ranges::stable_sort(candidates, {},
                           [](const LoadedEntry* entry) { return entry->second.last_used; });
  return candidates.front()->first;
}

// Takes the victim out of `loaded`, stops it and destroys it; nothing when it has gone
// meanwhile.
asio::awaitable<void> evict(const SharedState& shared, const std::string& key) {
  std::optional<LoadedModel> victim;
  {
    auto state = shared.write();
    if (auto entry = state->loaded.find(key); entry != state->loaded.end()) {
      victim.emplace(std::move(entry->second));
      state->loaded.erase(entry);
    }
  }
  if (!victim) co_return;
  log::info(kTarget, "Auto-evicting resident model '{}' to free VRAM for incoming load",
            victim->process.recipe.name);
  co_await engine::process::stop_backend(victim->process, std::nullopt);
}

}  // namespace

std::uint64_t available_vram_mb(const std::vector<engine::process::GpuInfo>& gpus,
                                std::uint64_t tensor_parallel_size) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t sum = 0;
  std::uint64_t largest = 0;
  for (const engine::process::GpuInfo& gpu : gpus) {
    sum = sum > kMax - gpu.memory_free_mb ? kMax : sum + gpu.memory_free_mb;
    largest = std::max(largest, gpu.memory_free_mb);
  }
  return tensor_parallel_size > 1 ? sum : largest;
}

asio::awaitable<std::expected<void, std::string>> check_vram(SharedState shared,
                                                             const engine::recipe::Recipe& recipe,
                                                             const std::string& fingerprint,
                                                             GpuProbe& gpus) {
  const std::optional<std::uint64_t> need = cached_need_mb(shared, fingerprint);
  if (!need) co_return std::expected<void, std::string>{};
  const std::uint64_t tensor_parallel = engine::recipe::tensor_parallel_size(recipe);
  const auto gpu_list = co_await gpus.list_gpus();
  if (gpu_list.empty()) co_return std::expected<void, std::string>{};
  const std::uint64_t available = available_vram_mb(gpu_list, tensor_parallel);
  if (*need <= available) co_return std::expected<void, std::string>{};

  if (!shared.read()->config.auto_evict) {
    co_return std::unexpected(fmt::format(
        "{}. Refusing to load. Stop running models (`tesmari stop`) or enable auto-evict "
        "(`auto_evict = true` in config).",
        shortfall_text(recipe, *need, available)));
  }

  asio::steady_timer pause(co_await asio::this_coro::executor);
  while (true) {
    const auto now = co_await gpus.list_gpus();
    if (!now.empty() && available_vram_mb(now, tensor_parallel) >= *need) break;
    const std::optional<std::string> victim = choose_victim(shared);
    if (!victim) break;
    co_await evict(shared, *victim);
    pause.expires_after(kPauseAfterEviction);
    co_await pause.async_wait(asio::use_awaitable);
  }

  const std::uint64_t after = available_vram_mb(co_await gpus.list_gpus(), tensor_parallel);
  if (*need <= after) co_return std::expected<void, std::string>{};
  co_return std::unexpected(fmt::format("{} even after auto-evicting resident models.",
                                        shortfall_text(recipe, *need, after)));
}

}  // namespace tesmari::daemon::server
