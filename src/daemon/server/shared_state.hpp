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
// buffer, stop status, back-end process). `switches()`, `work()` and `gpus()` take no
// lock at all.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>

#include "config/daemon_config.hpp"
#include "daemon/log_buffer.hpp"
#include "daemon/server/blocking_work.hpp"
#include "daemon/server/daemon_state.hpp"

namespace tesmari::daemon::server {

class SharedGpuProbe;  // shared_gpu_probe.hpp

// The configuration's on/off switches that every proxied request reads first.
struct ConfigSwitches {
  bool auto_load = true;
  bool verbose = false;
};

class SharedState {
  struct Cell {
    Cell(DaemonState initial, std::shared_ptr<SharedGpuProbe> gpu_probe)
        : state(std::move(initial)), gpus(std::move(gpu_probe)) {
      publish_switches();
    }
    static constexpr unsigned kAutoLoad = 1;
    static constexpr unsigned kVerbose = 2;

    // Copies the switches of `state.config` out for readers without the lock, both in one
    // word so that a reader sees them as one write left them. REQUIRES: the mutex held
    // exclusively (or no other thread holding the cell yet).
    void publish_switches() {
      switches.store(
          (state.config.auto_load ? kAutoLoad : 0) | (state.config.verbose ? kVerbose : 0),
          std::memory_order_release);
    }

    std::shared_mutex mutex;
    DaemonState state;  // guarded by mutex
    // The switches of state.config as the last write left them (kAutoLoad | kVerbose).
    std::atomic<unsigned> switches;
    // Constant after construction.
    const BlockingWork work = new_blocking_work();
    const std::shared_ptr<SharedGpuProbe> gpus;  // never null
  };

 public:
  // Holds the lock (shared or exclusive) and gives access to the state until destroyed.
  // Borrows the cell: the SharedState it came from must outlive it. The end of an
  // exclusive access republishes the configuration's switches before the lock goes.
  template <typename Lock, typename State>
  class Access {
   public:
    explicit Access(Cell& cell) : cell_(cell), lock_(cell.mutex) {}
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    ~Access() {
      if constexpr (!std::is_const_v<State>) cell_.publish_switches();
    }
    State& operator*() const { return cell_.state; }
    State* operator->() const { return &cell_.state; }

   private:
    Cell& cell_;
    Lock lock_;
  };
  using ReadAccess = Access<std::shared_lock<std::shared_mutex>, const DaemonState>;
  using WriteAccess = Access<std::unique_lock<std::shared_mutex>, DaemonState>;

  SharedState(DaemonState state, std::shared_ptr<SharedGpuProbe> gpus);

  // A temporary handle would go before its access: only a named one gives access.
  [[nodiscard]] ReadAccess read() const& { return ReadAccess(*cell_); }
  [[nodiscard]] WriteAccess write() const& { return WriteAccess(*cell_); }
  ReadAccess read() const&& = delete;
  WriteAccess write() const&& = delete;

  // The configuration's switches as the last write access left them, without the lock.
  [[nodiscard]] ConfigSwitches switches() const {
    const unsigned bits = cell_->switches.load(std::memory_order_acquire);
    return {.auto_load = (bits & Cell::kAutoLoad) != 0, .verbose = (bits & Cell::kVerbose) != 0};
  }

  // The daemon's pools for blocking work, without the lock. Borrowed from the state: only
  // a named handle gives them.
  [[nodiscard]] const BlockingWork& work() const& { return cell_->work; }
  const BlockingWork& work() const&& = delete;

  // The daemon's GPU queries, without the lock; borrowed like `work()`.
  [[nodiscard]] SharedGpuProbe& gpus() const& { return *cell_->gpus; }
  SharedGpuProbe& gpus() const&& = delete;

 private:
  std::shared_ptr<Cell> cell_;
};

// The state of a starting daemon: the given configuration and log buffer, no models, a
// free load lock, an empty occupancy registry, the VRAM cache of "vram_cache.json" in
// the user configuration folder (empty without one) and GPU queries through
// "nvidia-smi". Never fails.
SharedState new_shared_state(config::DaemonConfig config,
                             std::shared_ptr<log_buffer::LogBuffer> log_buffer);

// new_shared_state with the folder of the VRAM cache file given.
SharedState new_shared_state(config::DaemonConfig config,
                             std::shared_ptr<log_buffer::LogBuffer> log_buffer,
                             const std::optional<std::filesystem::path>& vram_cache_dir);

// The same with the GPU queries given (never null).
SharedState new_shared_state(config::DaemonConfig config,
                             std::shared_ptr<log_buffer::LogBuffer> log_buffer,
                             const std::optional<std::filesystem::path>& vram_cache_dir,
                             std::shared_ptr<SharedGpuProbe> gpus);

}  // namespace tesmari::daemon::server
