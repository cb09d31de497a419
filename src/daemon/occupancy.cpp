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
  if (parallel_slots && *parallel_slots >= 2) return static_cast<std::size_t>(*parallel_slots);
  return 1;
}

const std::shared_ptr<util::async::AsyncSemaphore>& Occupancy::semaphore_locked(
    std::string_view model, std::size_t permits) {
  auto semaphore = semaphores_.find(model);
  if (semaphore == semaphores_.end()) {
    semaphore = semaphores_
                    .emplace(std::string(model),
                             std::make_shared<util::async::AsyncSemaphore>(permits))
                    .first;
  }
  return semaphore->second;
}

std::string Occupancy::next_id_locked() {
  ++next_id_;
  constexpr std::string_view kPrefix = "req-";
  std::array<char, kPrefix.size() + std::numeric_limits<std::uint64_t>::digits10 + 1> text{};
  std::ranges::copy(kPrefix, text.begin());
  char* const end =
      std::to_chars(text.data() + kPrefix.size(), text.data() + text.size(), next_id_).ptr;
  return std::string(text.data(), end);
}

void Occupancy::count_running_locked(QueueEntry entry) {
  auto count = in_flight_by_model_.find(entry.model);
  if (count == in_flight_by_model_.end()) count = in_flight_by_model_.emplace(entry.model, 0).first;
  ++count->second;
  ++in_flight_total_;
  running_.push_back(RunningEntry{.start = ++starts_, .entry = std::move(entry)});
}

Occupancy::Enqueued Occupancy::enqueue(std::string model, std::optional<std::string> prompt,
                                       std::size_t permits) {
  std::lock_guard lock(mutex_);
  std::string id = next_id_locked();
  std::shared_ptr<util::async::AsyncSemaphore> semaphore = semaphore_locked(model, permits);
  pending_.push_back(QueueEntry{.id = id,
                                .model = std::move(model),
                                .prompt = std::move(prompt),
                                .enqueued_at_secs = util::unix_seconds_now(),
                                .started_at_secs = std::nullopt});
  return {std::move(id), std::move(semaphore)};
}

std::optional<Occupancy::Started> Occupancy::try_start(std::string_view model,
                                                        std::optional<std::string>& prompt,
                                                        std::size_t permits) {
  std::lock_guard lock(mutex_);
  auto permit = semaphore_locked(model, permits)->try_acquire();
  if (!permit) return std::nullopt;
  std::string id = next_id_locked();
  const std::uint64_t now = util::unix_seconds_now();
  count_running_locked(QueueEntry{.id = id,
                                  .model = std::string(model),
                                  .prompt = std::move(prompt),
                                  .enqueued_at_secs = now,
                                  .started_at_secs = now});
  return Started{.id = std::move(id), .permit = std::move(*permit)};
}

void Occupancy::mark_running(std::string_view id, std::string_view model) {
  std::lock_guard lock(mutex_);
  const std::uint64_t now = util::unix_seconds_now();
  QueueEntry entry;
  if (auto waiting = std::ranges::find(pending_, id, &QueueEntry::id); waiting != pending_.end()) {
    entry = std::move(*waiting);
    pending_.erase(waiting);
  } else {
    entry = QueueEntry{.id = std::string(id),
                       .model = std::string(model),
                       .prompt = std::nullopt,
                       .enqueued_at_secs = now,
                       .started_at_secs = std::nullopt};
  }
  entry.started_at_secs = now;
  count_running_locked(std::move(entry));
}

void Occupancy::drop_pending(std::string_view id) {
  std::lock_guard lock(mutex_);
  std::erase_if(pending_, [&](const QueueEntry& entry) { return entry.id == id; });
}

void Occupancy::finish_request(std::string_view id, std::string_view model) {
  std::lock_guard lock(mutex_);
  const auto found = std::ranges::find_if(
      running_, [&](const RunningEntry& running) { return running.entry.id == id; });
  if (found != running_.end()) {
    if (found != running_.end() - 1) *found = std::move(running_.back());
    running_.pop_back();
  }
  if (auto count = in_flight_by_model_.find(model); count != in_flight_by_model_.end()) {
    if (count->second <= 1) {
      in_flight_by_model_.erase(count);
    } else {
      --count->second;
    }
  }
  if (in_flight_total_ > 0) --in_flight_total_;
}

QueueSummary Occupancy::queue_snapshot() const {
  std::vector<RunningEntry> running;
  std::vector<QueueEntry> pending;
  {
    std::lock_guard lock(mutex_);
    running = running_;
    pending = pending_;
  }
  std::ranges::sort(running, {}, &RunningEntry::start);
  std::vector<QueueEntry> in_start_order;
  in_start_order.reserve(running.size());
  for (RunningEntry& entry : running) in_start_order.push_back(std::move(entry.entry));
  const std::size_t running_count = in_start_order.size();
  const std::size_t pending_count = pending.size();
  return QueueSummary{.queue_running = std::move(in_start_order),
                      .queue_pending = std::move(pending),
                      .running = running_count,
                      .pending = pending_count,
                      .total = running_count + pending_count};
}

InFlightSnapshot Occupancy::in_flight_snapshot() const {
  std::lock_guard lock(mutex_);
  return InFlightSnapshot{.total = in_flight_total_, .by_model = in_flight_by_model_};
}

void Occupancy::remove_semaphore(std::string_view model) {
  std::lock_guard lock(mutex_);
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
                                         std::string model,
                                         util::async::AsyncSemaphore::Permit permit)
    : occupancy_(std::move(occupancy)),
      id_(std::move(id)),
      model_(std::move(model)),
      permit_(std::move(permit)) {}

RunningRequestGuard& RunningRequestGuard::operator=(RunningRequestGuard&& other) noexcept {
  if (this != &other) {
    finish();
    occupancy_ = std::move(other.occupancy_);
    id_ = std::move(other.id_);
    model_ = std::move(other.model_);
    permit_ = std::move(other.permit_);
  }
  return *this;
}

RunningRequestGuard::~RunningRequestGuard() {
  finish();
}

void RunningRequestGuard::finish() noexcept {
  if (!occupancy_) return;
  occupancy_->finish_request(id_, model_);
  occupancy_.reset();
  permit_ = {};  // returned only after the registry's mutex was released
}

asio::awaitable<RunningRequestGuard> admit_request(std::shared_ptr<Occupancy> occupancy,
                                                   std::string model,
                                                   std::optional<std::string> prompt,
                                                   std::size_t permits) {
  Occupancy::Enqueued request = occupancy->enqueue(model, std::move(prompt), permits);
  PendingRequestGuard pending(occupancy, request.id);
  // Holding the semaphore keeps the wait alive when the model's semaphore is removed.
  util::async::AsyncSemaphore::Permit permit = co_await request.semaphore->acquire();
  const auto cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != asio::cancellation_type::none) {
    // The permit came with the cancellation; it goes back with the waiting entry.
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  pending.disarm();
  occupancy->mark_running(request.id, model);
  co_return RunningRequestGuard(std::move(occupancy), std::move(request.id), std::move(model),
                                std::move(permit));
}

std::optional<RunningRequestGuard> try_admit_request(const std::shared_ptr<Occupancy>& occupancy,
                                                     std::string_view model,
                                                     std::optional<std::string>& prompt,
                                                     std::size_t permits) {
  auto started = occupancy->try_start(model, prompt, permits);
  if (!started) return std::nullopt;
  return RunningRequestGuard(occupancy, std::move(started->id), std::string(model),
                             std::move(started->permit));
}

}  // namespace tesmari::daemon::occupancy
