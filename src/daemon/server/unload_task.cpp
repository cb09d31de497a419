#include "daemon/server/unload_task.hpp"

#include <chrono>
#include <utility>

#include "engine/process/stop_backend.hpp"
#include "util/log.hpp"

namespace tesmari::daemon::server {

UnloadEntry begin_unload(DaemonState& state, std::string key, LoadedModel model) {
  engine::process::StopStatus status(engine::process::kStoppingSigint);
  const engine::process::BackendProcess& process = model.process;
  state.unloading.insert_or_assign(key, UnloadingModel{.recipe = process.recipe,
                                                       .host = process.host,
                                                       .pid = process.pid(),
                                                       .since = std::chrono::steady_clock::now(),
                                                       .status = status,
                                                       .port = process.port});
  return UnloadEntry{.key = std::move(key), .model = std::move(model), .status = std::move(status)};
}

UnloadList take_all_for_unload(DaemonState& state) {
  UnloadList list;
  ModelMap<LoadedModel> loaded = std::exchange(state.loaded, {});
  for (auto& [key, model] : loaded) {
    state.occupancy->remove_semaphore(key);
    list.push_back(begin_unload(state, key, std::move(model)));
  }
  return list;
}

boost::asio::awaitable<void> stop_unloaded(const SharedState& shared, UnloadEntry entry) {
  co_await engine::process::stop_backend(entry.model.process, entry.status);
  {
    auto state = shared.write();
    if (auto stop = state->unloading.find(entry.key); stop != state->unloading.end()) {
      state->unloading.erase(stop);
    }
  }
}

boost::asio::awaitable<void> unload_task(SharedState shared, UnloadList list) {
  for (UnloadEntry& entry : list) {
    log::info("tesmari::daemon::server", "Unloading model: {}", entry.model.process.recipe.name);
    co_await stop_unloaded(shared, std::move(entry));
  }
}

}  // namespace tesmari::daemon::server
