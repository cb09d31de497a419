#pragma once
// The occupancy registry: every proxied request with a body-carrying method, from the
// moment it queues for its model until its answer has ended. It keeps the waiting and
// running requests for "/queue", the running count per model for the status, busy
// check, keep-alive reaper and auto-eviction, and one FIFO semaphore per model that
// limits how many of its requests run at once.
//
// A request enters with `admit_request` (or, step by step, `enqueue`, a
// PendingRequestGuard, the permit wait, `mark_running` and a RunningRequestGuard) and
// leaves when its guard goes away, however it ends.
//
// Threading: safe for concurrent use. Shared by reference counting (the daemon state
// and every guard hold a handle). Requests are spread over shards by their number, each
// with a mutex of its own, so that requests running on different threads seldom meet on
// one lock; the snapshots visit the shards one by one. The registry's locks are
// innermost: they are held only for the list and map updates, never across a wait, and
// only a semaphore's own lock is taken while one is held; callers may hold the daemon
// state lock around any call. Permits are returned after the locks are released, and a
// returned permit resumes the next waiter on that waiter's own executor, never inside
// the returning call.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "util/async/async_semaphore.hpp"

namespace tesmari::daemon::occupancy {

// One request as "/queue" and the status report it.
struct QueueEntry {
  std::string id;     // "req-N"
  std::string model;  // the model key
  std::optional<std::string> prompt;
  std::uint64_t enqueued_at_secs = 0;            // Unix seconds
  std::optional<std::uint64_t> started_at_secs;  // absent while the request waits

  friend bool operator==(const QueueEntry&, const QueueEntry&) = default;
};

// The running and waiting requests at one moment, with their counts.
struct QueueSummary {
  std::vector<QueueEntry> queue_running;
  std::vector<QueueEntry> queue_pending;
  std::uint64_t running = 0;
  std::uint64_t pending = 0;
  std::uint64_t total = 0;
};

// Model key to the number of its running requests; a model with none has no entry.
using InFlightCounts = std::map<std::string, std::uint64_t, std::less<>>;

struct InFlightSnapshot {
  std::uint64_t total = 0;
  InFlightCounts by_model;
};

// The compact JSON forms: "id", "model", "prompt" (left out when absent),
// "enqueued_at_secs", "started_at_secs" (left out when absent); and "queue_running",
// "queue_pending", "running", "pending", "total".
void to_json(nlohmann::ordered_json& json, const QueueEntry& entry);
void to_json(nlohmann::ordered_json& json, const QueueSummary& summary);

// The permits of a model's semaphore for its recipe's parallel slots: the slot count
// when it is at least 2, else 1.
std::size_t permit_count(std::optional<std::int64_t> parallel_slots);

class Occupancy {
 public:
  struct Enqueued {
    std::string id;
    std::shared_ptr<util::async::AsyncSemaphore> semaphore;
  };
  struct Started {
    std::string id;
    util::async::AsyncSemaphore::Permit permit;
  };

  // Registers a waiting request under the next id "req-N" (the first is "req-1") and
  // returns it with the model's semaphore. The semaphore is created with `permits` when
  // the model has none; an existing one keeps the permit count it was created with.
  Enqueued enqueue(std::string model, std::optional<std::string> prompt, std::size_t permits);

  // Registers a request as running at once, under the next id, when its model's semaphore
  // has a free permit and nobody waits for one; nothing otherwise (and nothing changes).
  // The semaphore is found or created as by `enqueue`; `prompt` is taken only when the
  // request starts.
  std::optional<Started> try_start(std::string_view model, std::optional<std::string>& prompt,
                                   std::size_t permits);

  // Moves the request from waiting to running (an unknown id enters running without a
  // prompt) and counts it for its model.
  void mark_running(std::string_view id, std::string_view model);

  // Forgets a request that gave up while waiting; it was never counted.
  void drop_pending(std::string_view id);

  // Takes a running request out and lowers its model's and the total count; an id that
  // is not running changes nothing. The caller returns its permit afterwards.
  void finish_request(std::string_view id);

  QueueSummary queue_snapshot() const;
  InFlightSnapshot in_flight_snapshot() const;

  // Drops the model's semaphore so that its next request gets one with the recipe's
  // current slot count; requests holding or awaiting a permit of the old one keep it.
  void remove_semaphore(std::string_view model);

 private:
  // A running request and its place in the start order.
  struct RunningEntry {
    std::uint64_t start = 0;
    QueueEntry entry;
  };
  // A waiting request and its number, which gives the arrival order.
  struct PendingEntry {
    std::uint64_t number = 0;
    QueueEntry entry;
  };
  // The requests whose number falls on one shard.
  struct alignas(64) Shard {
    mutable std::mutex mutex;
    // Guarded by mutex.
    // In no particular order: a finished request's place goes to the last one, so that
    // finishing moves one entry; snapshots sort by `start`.
    std::vector<RunningEntry> running;
    std::vector<PendingEntry> pending;  // in arrival order
    InFlightCounts in_flight_by_model;
    std::uint64_t in_flight_total = 0;

    // Counts a request that starts running. REQUIRES: mutex held.
    void count_running_locked(RunningEntry running);
  };
  static constexpr std::size_t kShards = 32;

  // Calls `use` with the model's semaphore, created with `permits` when it has none, while
  // the semaphore map is locked (shared, unless the semaphore had to be created).
  template <typename Use>
  auto with_semaphore(std::string_view model, std::size_t permits, Use use);
  // The next request number and its id "req-N".
  std::pair<std::uint64_t, std::string> next_id();
  Shard& shard_of(std::uint64_t number) { return shards_[number % kShards]; }
  Shard& shard_of(std::string_view id);

  std::array<Shard, kShards> shards_;
  mutable std::shared_mutex semaphores_mutex_;
  // Guarded by semaphores_mutex_.
  std::map<std::string, std::shared_ptr<util::async::AsyncSemaphore>, std::less<>> semaphores_;
  std::atomic<std::uint64_t> next_id_{0};  // the last number given out
  std::atomic<std::uint64_t> starts_{0};   // the last place in the start order given out
};

// Held while a request waits for its permit: destroyed while armed, it takes the
// request out of the waiting list. Not safe for concurrent use.
class PendingRequestGuard {
 public:
  PendingRequestGuard(std::shared_ptr<Occupancy> occupancy, std::string id);
  PendingRequestGuard(const PendingRequestGuard&) = delete;
  PendingRequestGuard& operator=(const PendingRequestGuard&) = delete;
  ~PendingRequestGuard();

  void disarm() { armed_ = false; }

 private:
  std::shared_ptr<Occupancy> occupancy_;
  std::string id_;
  bool armed_ = true;
};

// Held while a request runs; it travels with the answer's body stream. Destroying it
// finishes the request in the registry and then returns the permit, which lets the
// model's longest-waiting request start. Movable; not safe for concurrent use.
class RunningRequestGuard {
 public:
  RunningRequestGuard(std::shared_ptr<Occupancy> occupancy, std::string id,
                      util::async::AsyncSemaphore::Permit permit);
  RunningRequestGuard(RunningRequestGuard&&) noexcept = default;
  RunningRequestGuard& operator=(RunningRequestGuard&& other) noexcept;
  ~RunningRequestGuard();

  const std::string& id() const { return id_; }

 private:
  void finish() noexcept;

  std::shared_ptr<Occupancy> occupancy_;  // null once moved from
  std::string id_;
  util::async::AsyncSemaphore::Permit permit_;
};

// Registers a request for `model`, waits behind the model's earlier requests for a
// permit and returns it running. Cancelling the wait (e.g. `admit_request(...) ||
// client_gone()` with the awaitable operators) throws operation_aborted and leaves the
// registry and the semaphore as they were before the request came: no entry, no count,
// no permit, also when a permit was granted at the moment of cancellation.
boost::asio::awaitable<RunningRequestGuard> admit_request(std::shared_ptr<Occupancy> occupancy,
                                                          std::string model,
                                                          std::optional<std::string> prompt,
                                                          std::size_t permits);

// The same admission without waiting: the request running, when a permit is free and no
// earlier request of the model waits; nothing otherwise, with nothing registered and
// `prompt` left to the caller (who then waits through admit_request).
std::optional<RunningRequestGuard> try_admit_request(const std::shared_ptr<Occupancy>& occupancy,
                                                     std::string_view model,
                                                     std::optional<std::string>& prompt,
                                                     std::size_t permits);

}  // namespace tesmari::daemon::occupancy
