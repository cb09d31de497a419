/*
 * Tracks requests from queueing to completion and limits how many run per model. A request gets
 * its model's semaphore and a numbered entry; the number picks the shard, and the id carries it,
 * so later calls that know only the id reach the same shard. admit_request goes through the
 * waiting list, try_admit_request straight to running, and both end in a RunningRequestGuard. The
 * semaphore map has its own lock, which is not held together with a shard's.
 */
#include "daemon/occupancy.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <nlohmann/json.hpp>

#include "util/json_members.hpp"
#include "util/time.hpp"

namespace tesmari::daemon::occupancy {

namespace asio = boost::asio;

namespace {
constexpr std::string_view kIdPrefix = "req-";
}  // namespace

void to_json(nlohmann::ordered_json& json, const QueueEntry& entry) {
  json = nlohmann::ordered_json::object();
  json["id"] = entry.id;
  json["model"] = entry.model;
  util::put_if_present(json, "prompt", entry.prompt);
  json["enqueued_at_secs"] = entry.enqueued_at_secs;
  util::put_if_present(json, "started_at_secs", entry.started_at_secs);
}

void to_json(nlohmann::ordered_json& json, const QueueSummary& summary) {
  json = nlohmann::ordered_json::object();
  json["queue_running"] = summary.queue_running;
  json["queue_pending"] = summary.queue_pending;
  json["running"] = summary.running;
  json["pending"] = summary.pending;
  json["total"] = summary.total;
}

std::size_t permit_count(std::optional<std::int64_t> parallel_slots) {
  // 4 gives 4, while 1, 0, a negative count and no count give 1; a result of 0 would let no
  // request run.
  if (parallel_slots && *parallel_slots >= 2) return static_cast<std::size_t>(*parallel_slots);
  return 1;
}

// Looks under the shared lock first and takes the exclusive one only to create. The second find is
// needed because another thread may have created the semaphore between the two locks. Since use
// runs while the map is locked, remove_semaphore cannot erase the entry under it.
template <typename Use>
auto Occupancy::with_semaphore(std::string_view model, std::size_t permits, Use use) {
  {
    const std::shared_lock lock(semaphores_mutex_);
    if (auto found = semaphores_.find(model); found != semaphores_.end()) {
      return use(found->second);
    }
  }
  const std::lock_guard lock(semaphores_mutex_);
  auto semaphore = semaphores_.find(model);
  if (semaphore == semaphores_.end()) {
    semaphore = semaphores_
                    .emplace(std::string(model),
                             std::make_shared<util::async::AsyncSemaphore>(permits))
                    .first;
  }
  return use(semaphore->second);
}

std::pair<std::uint64_t, std::string> Occupancy::next_id() {
  // fetch_add returns the old value, so the first number is 1; 0 is left for ids that shard_of
  // cannot parse.
  const std::uint64_t number = next_id_.fetch_add(1, std::memory_order_relaxed) + 1;
  // digits10 is 19 for 64 bits but the largest value has 20 digits, hence the + 1; with the prefix
  // that makes 24 characters, so to_chars has room for any number.
  std::array<char, kIdPrefix.size() + std::numeric_limits<std::uint64_t>::digits10 + 1> text{};
  std::ranges::copy(kIdPrefix, text.begin());
  char* const end =
      std::to_chars(text.data() + kIdPrefix.size(), text.data() + text.size(), number).ptr;
  return {number, std::string(text.data(), end)};
}

// Reads the number back out of the id: req-37 gives 37 and so shard 5, the one enqueue chose from
// the number. An id without the prefix or digits keeps 0 and maps to shard 0 in each call, so
// finish_request still finds what mark_running entered.
Occupancy::Shard& Occupancy::shard_of(std::string_view id) {
  std::uint64_t number = 0;
  if (id.starts_with(kIdPrefix)) {
    const std::string_view digits = id.substr(kIdPrefix.size());
    std::from_chars(digits.data(), digits.data() + digits.size(), number);
  }
  return shard_of(number);
}

// Raises the model count and the total together with the list. The entry is moved into the list
// last, because its model name is the map key until then.
void Occupancy::Shard::count_running_locked(RunningEntry running_entry) {
  auto count = in_flight_by_model.find(running_entry.entry.model);
  if (count == in_flight_by_model.end()) {
    count = in_flight_by_model.emplace(running_entry.entry.model, 0).first;
  }
  ++count->second;
  ++in_flight_total;
  running.push_back(std::move(running_entry));
}

// The semaphore is looked up before the model name is moved into the entry. The lambda returns a
// copy of the shared pointer, made while the map is locked, so the handle outlasts a later
// remove_semaphore.
Occupancy::Enqueued Occupancy::enqueue(std::string model, std::optional<std::string> prompt,
                                       std::size_t permits) {
  std::shared_ptr<util::async::AsyncSemaphore> semaphore =
      with_semaphore(model, permits, [](const auto& found) { return found; });
  auto [number, id] = next_id();
  PendingEntry waiting{.number = number,
                       .entry = QueueEntry{.id = id,
                                           .model = std::move(model),
                                           .prompt = std::move(prompt),
                                           .enqueued_at_secs = util::unix_seconds_now(),
                                           .started_at_secs = std::nullopt}};
  Shard& shard = shard_of(number);
  {
    const std::lock_guard lock(shard.mutex);
    shard.pending.push_back(std::move(waiting));
  }
  return {std::move(id), std::move(semaphore)};
}

// Takes the permit first and gives up before anything else is touched, so a refusal uses no number
// and leaves the prompt for a later admit_request.
std::optional<Occupancy::Started> Occupancy::try_start(std::string_view model,
                                                        std::optional<std::string>& prompt,
                                                        std::size_t permits) {
  std::optional<util::async::AsyncSemaphore::Permit> permit =
      with_semaphore(model, permits, [](const auto& found) { return found->try_acquire(); });
  if (!permit) return std::nullopt;
  auto [number, id] = next_id();
  const std::uint64_t now = util::unix_seconds_now();
  RunningEntry running{.start = starts_.fetch_add(1, std::memory_order_relaxed) + 1,
                       .entry = QueueEntry{.id = id,
                                           .model = std::string(model),
                                           .prompt = std::move(prompt),
                                           .enqueued_at_secs = now,
                                           .started_at_secs = now}};
  Shard& shard = shard_of(number);
  {
    const std::lock_guard lock(shard.mutex);
    shard.count_running_locked(std::move(running));
  }
  return Started{.id = std::move(id), .permit = std::move(*permit)};
}

// Moves the entry from one list to the other under a single lock of its shard, so a snapshot does
// not see the request in both lists or in neither.
void Occupancy::mark_running(std::string_view id, std::string_view model) {
  const std::uint64_t now = util::unix_seconds_now();
  RunningEntry running{.start = starts_.fetch_add(1, std::memory_order_relaxed) + 1, .entry = {}};
  Shard& shard = shard_of(id);
  const std::lock_guard lock(shard.mutex);
  const auto waiting = std::ranges::find_if(
      shard.pending, [&](const PendingEntry& pending) { return pending.entry.id == id; });
  if (waiting != shard.pending.end()) {
    running.entry = std::move(waiting->entry);
    shard.pending.erase(waiting);
  } else {
    running.entry = QueueEntry{.id = std::string(id),
                               .model = std::string(model),
                               .prompt = std::nullopt,
                               .enqueued_at_secs = now,
                               .started_at_secs = std::nullopt};
  }
  running.entry.started_at_secs = now;
  shard.count_running_locked(std::move(running));
}

void Occupancy::drop_pending(std::string_view id) {
  Shard& shard = shard_of(id);
  const std::lock_guard lock(shard.mutex);
  std::erase_if(shard.pending, [&](const PendingEntry& pending) { return pending.entry.id == id; });
}

void Occupancy::finish_request(std::string_view id) {
  Shard& shard = shard_of(id);
  QueueEntry finished;  // freed after the lock is released
  const std::lock_guard lock(shard.mutex);
  const auto found = std::ranges::find_if(
      shard.running, [&](const RunningEntry& running) { return running.entry.id == id; });
  if (found == shard.running.end()) return;
  finished = std::move(found->entry);
  // Fills the gap with the last entry instead of shifting the rest; skipped when the finished one
  // is itself last, which would move an entry onto itself.
  if (found != shard.running.end() - 1) *found = std::move(shard.running.back());
  shard.running.pop_back();
  if (auto count = shard.in_flight_by_model.find(finished.model);
      count != shard.in_flight_by_model.end()) {
    // The model's last running request removes its key, so no zero counts remain: 3 becomes 2, but
    // 1 goes away.
    if (count->second <= 1) {
      shard.in_flight_by_model.erase(count);
    } else {
      --count->second;
    }
  }
  --shard.in_flight_total;
}

// Copies one shard at a time, then sorts without a lock. Other shards may change in between, but
// the counts come from the copied lists and so match them.
QueueSummary Occupancy::queue_snapshot() const {
  std::vector<RunningEntry> running;
  std::vector<PendingEntry> pending;
  for (const Shard& shard : shards_) {
    const std::lock_guard lock(shard.mutex);
    running.insert(running.end(), shard.running.begin(), shard.running.end());
    pending.insert(pending.end(), shard.pending.begin(), shard.pending.end());
  }
  std::ranges::sort(running, {}, &RunningEntry::start);
  std::ranges::sort(pending, {}, &PendingEntry::number);
  QueueSummary summary;
  summary.queue_running.reserve(running.size());
  for (RunningEntry& entry : running) summary.queue_running.push_back(std::move(entry.entry));
  summary.queue_pending.reserve(pending.size());
  for (PendingEntry& entry : pending) summary.queue_pending.push_back(std::move(entry.entry));
  summary.running = summary.queue_running.size();
  summary.pending = summary.queue_pending.size();
  summary.total = summary.running + summary.pending;
  return summary;
}

// A model's requests may lie on several shards, so their counts are added: 2 on one and 1 on
// another give 3.
InFlightSnapshot Occupancy::in_flight_snapshot() const {
  InFlightSnapshot snapshot;
  for (const Shard& shard : shards_) {
    const std::lock_guard lock(shard.mutex);
    snapshot.total += shard.in_flight_total;
    for (const auto& [model, count] : shard.in_flight_by_model) {
      snapshot.by_model[model] += count;
    }
  }
  return snapshot;
}

// Erases only the map's handle; requests that share the old semaphore go on with it, and its
// permits are separate from those of the next one.
void Occupancy::remove_semaphore(std::string_view model) {
  const std::lock_guard lock(semaphores_mutex_);
  if (auto semaphore = semaphores_.find(model); semaphore != semaphores_.end()) {
    semaphores_.erase(semaphore);
  }
}

PendingRequestGuard::PendingRequestGuard(std::shared_ptr<Occupancy> occupancy, std::string id)
    : occupancy_(std::move(occupancy)), id_(std::move(id)) {}

PendingRequestGuard::~PendingRequestGuard() {
  if (armed_) occupancy_->drop_pending(id_);
}

RunningRequestGuard::RunningRequestGuard(std::shared_ptr<Occupancy> occupancy, std::string id,
                                         util::async::AsyncSemaphore::Permit permit)
    : occupancy_(std::move(occupancy)), id_(std::move(id)), permit_(std::move(permit)) {}

// Ends the request this guard holds before taking over the other's. The move leaves the other's
// occupancy_ null, so its destructor does nothing and the request is finished once.
RunningRequestGuard& RunningRequestGuard::operator=(RunningRequestGuard&& other) noexcept {
  if (this != &other) {
    finish();
    occupancy_ = std::move(other.occupancy_);
    id_ = std::move(other.id_);
    permit_ = std::move(other.permit_);
  }
  return *this;
}

RunningRequestGuard::~RunningRequestGuard() {
  finish();
}

// The null check makes this a no-op for a guard that was moved from or has already finished. The
// count must fall before the permit goes back, or the next request could be counted beside this
// one.
void RunningRequestGuard::finish() noexcept {
  if (!occupancy_) return;
  occupancy_->finish_request(id_);
  occupancy_.reset();
  permit_ = {};  // returned only after the registry's mutex was released
}

// The parameters are taken by value because the coroutine must own them across the wait. The model
// is copied into enqueue, as mark_running needs it afterwards.
asio::awaitable<RunningRequestGuard> admit_request(std::shared_ptr<Occupancy> occupancy,
                                                   std::string model,
                                                   std::optional<std::string> prompt,
                                                   std::size_t permits) {
  Occupancy::Enqueued request = occupancy->enqueue(model, std::move(prompt), permits);
  // From here until disarm, an exception or a destroyed coroutine takes the entry out of the
  // waiting list.
  PendingRequestGuard pending(occupancy, request.id);
  // Holding the semaphore keeps the wait alive when the model's semaphore is removed.
  util::async::AsyncSemaphore::Permit permit = co_await request.semaphore->acquire();
  const auto cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != asio::cancellation_type::none) {
    // The permit came with the cancellation; it goes back with the waiting entry.
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  // mark_running takes the entry off the waiting list itself, so the guard has nothing left to
  // drop.
  pending.disarm();
  occupancy->mark_running(request.id, model);
  co_return RunningRequestGuard(std::move(occupancy), std::move(request.id), std::move(permit));
}

std::optional<RunningRequestGuard> try_admit_request(const std::shared_ptr<Occupancy>& occupancy,
                                                     std::string_view model,
                                                     std::optional<std::string>& prompt,
                                                     std::size_t permits) {
  auto started = occupancy->try_start(model, prompt, permits);
  if (!started) return std::nullopt;
  return RunningRequestGuard(occupancy, std::move(started->id), std::move(started->permit));
}

}  // namespace tesmari::daemon::occupancy
