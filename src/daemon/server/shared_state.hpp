#pragma once
// The handle of the daemon's state: one read/write lock around one DaemonState, shared
// by every handler and task. Copies share the state; the last one frees it.
//
// Threading: `read()` and `write()` lock for one synchronous section and are safe from
// any thread. An access object must never be kept across a co_await (the task may
// resume on another thread, and a waiting writer would block every worker behind it),
// and must not be requested while the same thread holds one (the lock is not
// re-entrant): functions that a locked section calls take `DaemonState&` instead. Lock
// order: the load lock, then the state lock, then one innermost mutex (occupancy, log
// buffer, stop status, back-end process).

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "config/daemon_config.hpp"
#include "daemon/log_buffer.hpp"
#include "daemon/server/daemon_state.hpp"

namespace tesmari::daemon::server {

class SharedState {
  struct Cell {
    explicit Cell(DaemonState initial) : state(std::move(initial)) {}
    std::shared_mutex mutex;
    DaemonState state;  // guarded by mutex
  };

 public:
  // Holds the lock (shared or exclusive) and gives access to the state until destroyed.
  template <typename Lock, typename State>
  class Access {
   public:
    explicit Access(std::shared_ptr<Cell> cell) : cell_(std::move(cell)), lock_(cell_->mutex) {}
    State& operator*() const { return cell_->state; }
    State* operator->() const { return &cell_->state; }

   private:
    std::shared_ptr<Cell> cell_;  // declared first: outlives the lock
    Lock lock_;
  };
  using ReadAccess = Access<std::shared_lock<std::shared_mutex>, const DaemonState>;
  using WriteAccess = Access<std::unique_lock<std::shared_mutex>, DaemonState>;

  explicit SharedState(DaemonState state);

  [[nodiscard]] ReadAccess read() const { return ReadAccess(cell_); }
  [[nodiscard]] WriteAccess write() const { return WriteAccess(cell_); }

 private:
  std::shared_ptr<Cell> cell_;
};

// The state of a starting daemon: the given configuration and log buffer, no models, a
// free load lock, an empty occupancy registry and the VRAM cache of "vram_cache.json"
// in the user configuration folder (empty without one). Never fails.
SharedState new_shared_state(config::DaemonConfig config,
                             std::shared_ptr<log_buffer::LogBuffer> log_buffer);

// new_shared_state with the folder of the VRAM cache file given.
SharedState new_shared_state(config::DaemonConfig config,
                             std::shared_ptr<log_buffer::LogBuffer> log_buffer,
                             const std::optional<std::filesystem::path>& vram_cache_dir);

}  // namespace tesmari::daemon::server
