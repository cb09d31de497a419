/*
 * A timed loop drops the models whose process has ended without being asked to. Each pass searches
 * under the read lock and takes the write lock just for the models it found, so a pass that finds
 * nothing does not hold up readers.
 */
#include "cli/serve/crash_watcher.hpp"

#include <chrono>
#include <exception>
#include <vector>

#include "cli/serve/log_target.hpp"
#include "daemon/server/model_selection.hpp"
#include "util/async/interval.hpp"
#include "util/log.hpp"

namespace tesmari::cli::serve {

namespace {

constexpr std::chrono::seconds kWatchPeriod{5};

}  // namespace

void clear_exited_models(const daemon::server::SharedState& shared) {
  std::vector<daemon::server::ExitedModel> exited;
  {
    const auto state = shared.read();
    exited = daemon::server::exited_models(state->loaded);
  }
  for (const daemon::server::ExitedModel& model : exited) {
    log::error(kTarget,
               "Backend process exited unexpectedly (model: {}). Clearing state. Restart "
               "llama-server to resume.",
               model.recipe_name);
    auto state = shared.write();
    // The read lock was released after the search, so by now the entry may be gone or replaced by
    // a fresh load. Both are checked again before the erase.
    if (auto entry = state->loaded.find(model.key);
        entry != state->loaded.end() && entry->second.process.has_exited()) {
      state->loaded.erase(entry);
    }
  }
}

boost::asio::awaitable<void> crash_watcher(daemon::server::SharedState shared) {
  util::async::Interval interval(kWatchPeriod);
  while (true) {
    co_await interval.tick();
    try {
      clear_exited_models(shared);
    } catch (const std::exception& error) {
      log::error(kTarget, "Crash watcher pass failed: {}", error.what());
    }
  }
}

}  // namespace tesmari::cli::serve
