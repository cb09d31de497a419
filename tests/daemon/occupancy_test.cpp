#include "daemon/occupancy.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "support/asio_helpers.hpp"
#include "util/json_text.hpp"

namespace tesmari::daemon::occupancy {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using test_support::run_awaitable;
using test_support::sleep_for;
using test_support::yield;

std::vector<std::string> ids(const std::vector<QueueEntry>& entries) {
  std::vector<std::string> out;
  for (const QueueEntry& entry : entries) out.push_back(entry.id);
  return out;
}

// Admits a request and keeps it running until `release` is set, then ends it.
struct HeldRequest {
  std::optional<RunningRequestGuard> guard;
};

asio::awaitable<void> admit_into(std::shared_ptr<Occupancy> occupancy, std::string model,
                                 std::size_t permits, HeldRequest& held) {
  held.guard.emplace(
      co_await admit_request(std::move(occupancy), std::move(model), std::nullopt, permits));
}

TEST(Occupancy, NumbersRequestsAcrossModelsAndMovesThemFromPendingToRunning) {
  Occupancy occupancy;
  const auto first = occupancy.enqueue("/r/a.toml", "hello", 1);
  const auto second = occupancy.enqueue("/r/b.toml", std::nullopt, 1);
  EXPECT_EQ(first.id, "req-1");
  EXPECT_EQ(second.id, "req-2");

  QueueSummary queue = occupancy.queue_snapshot();
  ASSERT_EQ(queue.queue_pending.size(), 2u);
  EXPECT_EQ(queue.queue_pending[0].prompt, "hello");
  EXPECT_FALSE(queue.queue_pending[0].started_at_secs);
  EXPECT_GT(queue.queue_pending[0].enqueued_at_secs, 0u);
  EXPECT_EQ(occupancy.in_flight_snapshot().total, 0u);

  occupancy.mark_running(second.id, "/r/b.toml");
  queue = occupancy.queue_snapshot();
  EXPECT_EQ(ids(queue.queue_pending), std::vector<std::string>{"req-1"});
  ASSERT_EQ(ids(queue.queue_running), std::vector<std::string>{"req-2"});
  EXPECT_TRUE(queue.queue_running[0].started_at_secs);
  EXPECT_EQ(queue.running + queue.pending, queue.total);
  EXPECT_EQ(queue.total, 2u);

  const InFlightSnapshot in_flight = occupancy.in_flight_snapshot();
  EXPECT_EQ(in_flight.total, 1u);
  EXPECT_EQ(in_flight.by_model, (InFlightCounts{{"/r/b.toml", 1}}));
}

TEST(Occupancy, UnknownRequestsAndSurplusFinishesKeepTheCountsSound) {
  Occupancy occupancy;
  occupancy.mark_running("req-9", "/r/a.toml");  // never enqueued: enters without a prompt
  QueueSummary queue = occupancy.queue_snapshot();
  ASSERT_EQ(queue.queue_running.size(), 1u);
  EXPECT_FALSE(queue.queue_running[0].prompt);
  EXPECT_EQ(queue.queue_running[0].started_at_secs, queue.queue_running[0].enqueued_at_secs);

  occupancy.finish_request("req-9");
  occupancy.finish_request("req-9");
  occupancy.finish_request("req-7");
  const InFlightSnapshot in_flight = occupancy.in_flight_snapshot();
  EXPECT_EQ(in_flight.total, 0u);
  EXPECT_TRUE(in_flight.by_model.empty());
  EXPECT_EQ(occupancy.queue_snapshot().total, 0u);
}

TEST(Occupancy, RunningRequestsStayInStartOrderWhicheverFinishes) {
  Occupancy occupancy;
  for (const char* id : {"req-4", "req-2", "req-9", "req-7"}) {
    occupancy.mark_running(id, "/r/a.toml");
  }
  occupancy.finish_request("req-2");  // from the middle
  EXPECT_EQ(ids(occupancy.queue_snapshot().queue_running),
            (std::vector<std::string>{"req-4", "req-9", "req-7"}));
  occupancy.mark_running("req-1", "/r/a.toml");
  occupancy.finish_request("req-4");  // the first
  occupancy.finish_request("req-1");  // the last
  EXPECT_EQ(ids(occupancy.queue_snapshot().queue_running),
            (std::vector<std::string>{"req-9", "req-7"}));
  EXPECT_EQ(occupancy.in_flight_snapshot().total, 2u);
}

// Enough requests that many share their place in the registry with others: the lists
// still come out in arrival and start order, and the counts add up per model.
TEST(Occupancy, ManyRequestsKeepArrivalAndStartOrderAndTheirCounts) {
  Occupancy occupancy;
  constexpr int kRequests = 70;
  std::vector<std::string> arrived;
  for (int i = 0; i < kRequests; ++i) {
    arrived.push_back(occupancy.enqueue(i % 2 ? "/r/a.toml" : "/r/b.toml", std::nullopt, 1).id);
  }
  EXPECT_EQ(ids(occupancy.queue_snapshot().queue_pending), arrived);

  std::vector<std::string> started;
  for (int i = kRequests - 1; i >= 0; i -= 3) {
    occupancy.mark_running(arrived[i], i % 2 ? "/r/a.toml" : "/r/b.toml");
    started.push_back(arrived[i]);
  }
  QueueSummary queue = occupancy.queue_snapshot();
  EXPECT_EQ(ids(queue.queue_running), started);
  std::vector<std::string> still_waiting;
  std::ranges::copy_if(arrived, std::back_inserter(still_waiting),
                       [&](const std::string& id) { return !std::ranges::count(started, id); });
  EXPECT_EQ(ids(queue.queue_pending), still_waiting);

  std::uint64_t running_a = 0;
  for (const QueueEntry& entry : queue.queue_running) running_a += entry.model == "/r/a.toml";
  EXPECT_EQ(occupancy.in_flight_snapshot().by_model,
            (InFlightCounts{{"/r/a.toml", running_a}, {"/r/b.toml", started.size() - running_a}}));

  for (const QueueEntry& entry : queue.queue_running) {
    occupancy.finish_request(entry.id);
  }
  EXPECT_EQ(occupancy.in_flight_snapshot().total, 0u);
  EXPECT_TRUE(occupancy.in_flight_snapshot().by_model.empty());
  EXPECT_EQ(occupancy.queue_snapshot().pending, still_waiting.size());
}

TEST(Occupancy, GuardsTakeTheirRequestOutWhenDropped) {
  auto occupancy = std::make_shared<Occupancy>();
  const auto abandoned = occupancy->enqueue("/r/a.toml", std::nullopt, 2);
  std::optional<PendingRequestGuard> waiting(std::in_place, occupancy, abandoned.id);
  waiting.reset();  // armed: the client went away while waiting
  EXPECT_EQ(occupancy->queue_snapshot().pending, 0u);

  asio::io_context context;
  run_awaitable(context, [&]() -> asio::awaitable<void> {
    auto [id, semaphore] = occupancy->enqueue("/r/a.toml", std::nullopt, 2);
    EXPECT_EQ(semaphore.get(), abandoned.semaphore.get());
    PendingRequestGuard pending(occupancy, id);
    auto permit = co_await semaphore->acquire();
    pending.disarm();
    occupancy->mark_running(id, "/r/a.toml");
    std::optional<RunningRequestGuard> running(std::in_place, occupancy, id, std::move(permit));
    EXPECT_EQ(semaphore->available(), 1u);
    EXPECT_EQ(occupancy->in_flight_snapshot().total, 1u);

    RunningRequestGuard moved = std::move(*running);
    running.reset();  // a moved-from guard finishes nothing
    EXPECT_EQ(occupancy->in_flight_snapshot().total, 1u);
  }());
  // The disarmed pending guard left the running entry alone; the running guard ended it.
  const InFlightSnapshot in_flight = occupancy->in_flight_snapshot();
  EXPECT_EQ(in_flight.total, 0u);
  EXPECT_TRUE(in_flight.by_model.empty());
  EXPECT_EQ(occupancy->queue_snapshot().total, 0u);
  EXPECT_EQ(abandoned.semaphore->available(), 2u);
}

TEST(Occupancy, AdmitsAsManyRequestsAsPermitsAndStartsTheOldestWaiterNext) {
  for (const std::size_t permits : {std::size_t{1}, std::size_t{4}}) {
    SCOPED_TRACE(permits);
    auto occupancy = std::make_shared<Occupancy>();
    asio::io_context context;
    std::vector<HeldRequest> held(permits + 2);
    run_awaitable(context, [&]() -> asio::awaitable<void> {
      for (HeldRequest& request : held) {
        asio::co_spawn(context, admit_into(occupancy, "/r/a.toml", permits, request),
                       asio::detached);
      }
      co_await sleep_for(1ms);
      QueueSummary queue = occupancy->queue_snapshot();
      EXPECT_EQ(queue.running, permits);
      EXPECT_EQ(ids(queue.queue_pending),
                (std::vector<std::string>{"req-" + std::to_string(permits + 1),
                                          "req-" + std::to_string(permits + 2)}));
      EXPECT_EQ(occupancy->in_flight_snapshot().by_model.at("/r/a.toml"), permits);

      held[0].guard.reset();
      // The permit passes to the oldest waiter on its own turn, not inside the release.
      EXPECT_EQ(occupancy->queue_snapshot().pending, 2u);
      EXPECT_EQ(occupancy->in_flight_snapshot().total, permits - 1);
      co_await sleep_for(1ms);
      queue = occupancy->queue_snapshot();
      EXPECT_EQ(ids(queue.queue_pending),
                std::vector<std::string>{"req-" + std::to_string(permits + 2)});
      EXPECT_EQ(queue.queue_running.back().id, "req-" + std::to_string(permits + 1));
      EXPECT_EQ(occupancy->in_flight_snapshot().total, permits);

      for (HeldRequest& request : held) request.guard.reset();
      co_await sleep_for(1ms);
      for (HeldRequest& request : held) request.guard.reset();
    }());
    EXPECT_EQ(occupancy->queue_snapshot().total, 0u);
    EXPECT_EQ(occupancy->in_flight_snapshot().total, 0u);
    EXPECT_TRUE(occupancy->in_flight_snapshot().by_model.empty());
  }
}

// A client that goes away while its request waits: the wait raced against the
// disconnect loses, and the registry looks as if the request never came.
TEST(Occupancy, CancellingAWaitingRequestLeavesNoEntryCountOrPermitBehind) {
  auto occupancy = std::make_shared<Occupancy>();
  asio::io_context context;
  HeldRequest first;
  HeldRequest later;
  run_awaitable(context, [&]() -> asio::awaitable<void> {
    first.guard.emplace(co_await admit_request(occupancy, "/r/a.toml", "one", 1));
    auto outcome = co_await (admit_request(occupancy, "/r/a.toml", "two", 1) || sleep_for(5ms));
    EXPECT_EQ(outcome.index(), 1u);
    EXPECT_EQ(occupancy->queue_snapshot().pending, 0u);
    EXPECT_EQ(occupancy->in_flight_snapshot().total, 1u);

    asio::co_spawn(context, admit_into(occupancy, "/r/a.toml", 1, later), asio::detached);
    co_await yield();
    first.guard.reset();
    co_await sleep_for(1ms);
    EXPECT_EQ(later.guard ? later.guard->id() : "", "req-3");
    later.guard.reset();
  }());
  EXPECT_EQ(occupancy->queue_snapshot().total, 0u);
  EXPECT_EQ(occupancy->in_flight_snapshot().total, 0u);
}

// The permit is handed over in the same turn in which the wait is cancelled: whichever
// comes first, the request never counts as running and the permit is not lost.
TEST(Occupancy, CancellationAtTheMomentOfTheGrantReturnsThePermit) {
  for (const bool cancel_first : {false, true}) {
    SCOPED_TRACE(cancel_first ? "cancel then release" : "release then cancel");
    auto occupancy = std::make_shared<Occupancy>();
    asio::io_context context;
    run_awaitable(context, [&]() -> asio::awaitable<void> {
      std::optional<RunningRequestGuard> holder(
          co_await admit_request(occupancy, "/r/a.toml", std::nullopt, 1));
      asio::cancellation_signal cancel;
      bool aborted = false;
      asio::co_spawn(
          context,
          test_support::note_abort(admit_request(occupancy, "/r/a.toml", std::nullopt, 1), aborted),
          asio::bind_cancellation_slot(cancel.slot(), asio::detached));
      co_await yield();
      if (cancel_first) cancel.emit(asio::cancellation_type::terminal);
      holder.reset();
      if (!cancel_first) cancel.emit(asio::cancellation_type::terminal);
      co_await sleep_for(1ms);
      EXPECT_TRUE(aborted);
      EXPECT_EQ(occupancy->queue_snapshot().total, 0u);
      EXPECT_EQ(occupancy->in_flight_snapshot().total, 0u);
      // The permit is free again for the next request.
      auto next =
          co_await (admit_request(occupancy, "/r/a.toml", std::nullopt, 1) || sleep_for(100ms));
      EXPECT_EQ(next.index(), 0u);
    }());
  }
}

TEST(Occupancy, ARemovedSemaphoreIsReplacedWithTheCurrentSlotCount) {
  auto occupancy = std::make_shared<Occupancy>();
  asio::io_context context;
  run_awaitable(context, [&]() -> asio::awaitable<void> {
    RunningRequestGuard old_run = co_await admit_request(occupancy, "/r/a.toml", std::nullopt, 1);
    // The slot count changed, but the model's semaphore keeps its single permit.
    auto blocked =
        co_await (admit_request(occupancy, "/r/a.toml", std::nullopt, 4) || sleep_for(5ms));
    EXPECT_EQ(blocked.index(), 1u);

    occupancy->remove_semaphore("/r/a.toml");
    occupancy->remove_semaphore("/r/unknown.toml");
    std::vector<RunningRequestGuard> runs;
    for (int i = 0; i < 4; ++i) {
      auto run =
          co_await (admit_request(occupancy, "/r/a.toml", std::nullopt, 4) || sleep_for(100ms));
      EXPECT_EQ(run.index(), 0u);
      if (run.index() == 0) runs.push_back(std::move(std::get<0>(run)));
    }
    EXPECT_EQ(occupancy->in_flight_snapshot().by_model.at("/r/a.toml"), 5u);
  }());
  EXPECT_EQ(occupancy->in_flight_snapshot().total, 0u);
}

// Admission without waiting: it starts the request while a permit is free and nobody
// waits, and otherwise registers nothing and leaves the prompt to the waiting admission.
TEST(Occupancy, AdmissionWithoutWaitingOnlyTakesAFreePermit) {
  auto occupancy = std::make_shared<Occupancy>();
  std::optional<std::string> prompt = "first";
  auto first = try_admit_request(occupancy, "/r/a.toml", prompt, 1);
  ASSERT_TRUE(first);
  QueueSummary queue = occupancy->queue_snapshot();
  ASSERT_EQ(ids(queue.queue_running), std::vector<std::string>{"req-1"});
  EXPECT_EQ(queue.queue_running[0].prompt, "first");
  EXPECT_EQ(queue.queue_running[0].started_at_secs, queue.queue_running[0].enqueued_at_secs);
  EXPECT_EQ(occupancy->in_flight_snapshot().by_model, (InFlightCounts{{"/r/a.toml", 1}}));

  std::optional<std::string> second_prompt = "second";
  EXPECT_FALSE(try_admit_request(occupancy, "/r/a.toml", second_prompt, 1));
  EXPECT_EQ(second_prompt, "second");
  EXPECT_EQ(occupancy->queue_snapshot().total, 1u);

  // A waiter queued behind the running request is served before any later admission.
  asio::io_context context;
  HeldRequest waiter;
  asio::co_spawn(context, admit_into(occupancy, "/r/a.toml", 1, waiter), asio::detached);
  context.poll();
  EXPECT_EQ(occupancy->queue_snapshot().pending, 1u);
  first.reset();
  EXPECT_FALSE(try_admit_request(occupancy, "/r/a.toml", second_prompt, 1));
  context.poll();
  ASSERT_TRUE(waiter.guard);
  EXPECT_EQ(waiter.guard->id(), "req-2");
  waiter.guard.reset();
  auto third = try_admit_request(occupancy, "/r/a.toml", second_prompt, 1);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->id(), "req-3");
}

TEST(PermitCount, TakesTheParallelSlotsFromTwoUp) {
  EXPECT_EQ(permit_count(std::nullopt), 1u);
  EXPECT_EQ(permit_count(-3), 1u);
  EXPECT_EQ(permit_count(0), 1u);
  EXPECT_EQ(permit_count(1), 1u);
  EXPECT_EQ(permit_count(2), 2u);
  EXPECT_EQ(permit_count(16), 16u);
}

TEST(QueueJson, LeavesOutAbsentPromptAndStartTime) {
  const QueueEntry waiting{.id = "req-2",
                           .model = "/r/a.toml",
                           .prompt = std::nullopt,
                           .enqueued_at_secs = 1700000000,
                           .started_at_secs = std::nullopt};
  const QueueEntry running{.id = "req-1",
                           .model = "/r/a.toml",
                           .prompt = "Say hi",
                           .enqueued_at_secs = 1700000000,
                           .started_at_secs = 1700000001};
  EXPECT_EQ(util::json_text(nlohmann::ordered_json(waiting)),
            R"({"id":"req-2","model":"/r/a.toml","enqueued_at_secs":1700000000})");
  EXPECT_EQ(util::json_text(nlohmann::ordered_json(QueueSummary{.queue_running = {running},
                                                                .queue_pending = {waiting},
                                                                .running = 1,
                                                                .pending = 1,
                                                                .total = 2})),
            R"({"queue_running":[{"id":"req-1","model":"/r/a.toml","prompt":"Say hi",)"
            R"("enqueued_at_secs":1700000000,"started_at_secs":1700000001}],)"
            R"("queue_pending":[{"id":"req-2","model":"/r/a.toml","enqueued_at_secs":1700000000}],)"
            R"("running":1,"pending":1,"total":2})");
  EXPECT_EQ(util::json_text(nlohmann::ordered_json(Occupancy().queue_snapshot())),
            R"({"queue_running":[],"queue_pending":[],"running":0,"pending":0,"total":0})");
}

}  // namespace
}  // namespace tesmari::daemon::occupancy
