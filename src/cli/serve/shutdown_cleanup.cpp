/*
 * After the shutdown signal, models still loading or already stopping are killed by PID, while
 * loaded ones get an orderly stop one by one. Entries are moved out of the shared maps under the
 * write lock and dealt with after its release. A second signal skips the orderly part, kills every
 * tree and exits.
 */
#include "cli/serve/shutdown_cleanup.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/serve/log_target.hpp"
#include "cli/serve/shutdown_signal.hpp"
#include "engine/process/kill_process_tree.hpp"
#include "engine/process/stop_backend.hpp"
#include "platform/process.hpp"
#include "util/log.hpp"
#include "util/process_exit.hpp"

namespace tesmari::cli::serve {
namespace {

namespace asio = boost::asio;
using daemon::server::LoadedModel;
using daemon::server::ModelMap;
using daemon::server::SharedState;

// Holds copies of what the kill and its log line need, so the records can be destroyed before the
// kills start.
struct KillEntry {
  std::string label;
  std::uint32_t pid = 0;
};

template <typename Record>
void take_into(ModelMap<Record>& records, std::string_view kind,
               std::vector<KillEntry>& kill_list) {
  // The exchanged map is a temporary that lives until the loop ends, so keys and records stay
  // valid meanwhile. Key "a" with PID 4120 and kind "loading" gives the label "loading model 'a'";
  // a record without a PID is dropped with no kill entry.
  for (const auto& [key, record] : std::exchange(records, {})) {
    if (record.pid) kill_list.push_back({fmt::format("{} model '{}'", kind, key), *record.pid});
  }
}

[[noreturn]] void kill_everything_and_exit() {
  log::warn(kTarget, "Shutdown signal received again, killing every back-end and exiting");
  kill_remaining_process_trees();
  util::exit_process(0);
}

}  // namespace

asio::awaitable<void> shutdown_cleanup(SharedState shared) {
  co_await shutdown_signal(kill_everything_and_exit);
  log::info(kTarget, "Shutdown signal received, cleaning up...");
  co_await stop_all_backends(std::move(shared));
}

asio::awaitable<void> stop_all_backends(SharedState shared) {
  std::vector<KillEntry> kill_list;
  {
    // Both maps are emptied in one section, so no entry can pass from one to the other between the
    // two calls.
    const auto state = shared.write();
    take_into(state->loading, "loading", kill_list);
    take_into(state->unloading, "stopping", kill_list);
  }
  for (const KillEntry& entry : kill_list) {
    log::info(kTarget, "Stopping {} (PID {})", entry.label, entry.pid);
    engine::process::kill_process_tree(entry.pid, platform::TreeSignal::Forced);
  }

  // Taken after the kills, so a model that reached the map while they ran is stopped here too.
  ModelMap<LoadedModel> loaded = std::exchange(shared.write()->loaded, {});
  while (!loaded.empty()) {
    auto node = loaded.extract(loaded.begin());
    log::info(kTarget, "Stopping model: {}", node.mapped().process.recipe.name);
    co_await engine::process::stop_backend(node.mapped().process, std::nullopt);
  }
}

void kill_remaining_process_trees() {
  if (const std::size_t killed = platform::kill_all_process_trees(); killed > 0) {
    log::info(kTarget, "Killed {} process tree(s) still running", killed);
  }
}

}  // namespace tesmari::cli::serve
