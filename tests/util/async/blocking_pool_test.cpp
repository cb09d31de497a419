#include "util/async/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "support/asio_helpers.hpp"
#include "support/async_test.hpp"
#include "support/context_end.hpp"
#include "support/patience.hpp"

namespace tesmari::util::async {
namespace {

namespace asio = boost::asio;

TEST(BlockingPool, RunsTheJobOffTheContextThreadAndResumesOnIt) {
  asio::io_context context;
  BlockingPool pool(2);
  const auto context_thread = std::this_thread::get_id();
  test_support::run_awaitable(context, [&]() -> asio::awaitable<void> {
    std::thread::id job_thread;
    std::string result = co_await pool.run([&] {
      job_thread = std::this_thread::get_id();
      return std::string("done");
    });
    EXPECT_EQ(result, "done");
    EXPECT_NE(job_thread, context_thread);
    EXPECT_EQ(std::this_thread::get_id(), context_thread);

    bool ran = false;
    co_await pool.run([&] { ran = true; });
    EXPECT_TRUE(ran);

    EXPECT_THROW(co_await pool.run([]() -> int { throw std::runtime_error("job failed"); }),
                 std::runtime_error);
  }());
}

// A caller's context may end as soon as the awaiting task has resumed and finished: the
// pool thread must not touch it after handing the result over.
TEST(BlockingPool, OutlivesTheContextsOfItsCallers) {
  BlockingPool pool(2);
  for (int round = 0; round < 500; ++round) {
    EXPECT_EQ(
        test_support::run_async([&](asio::io_context&) { return pool.run([] { return 7; }); }), 7);
  }
}

// Jobs that hold their thread until let go, counting how many run at once and on which
// threads.
class HeldJobs {
 public:
  void run() {
    std::unique_lock lock(mutex_);
    threads_.insert(std::this_thread::get_id());
    most_ = std::max(most_, ++running_);
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    --running_;
  }
  bool running_reaches(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, test_support::kPatience, [&] { return running_ >= count; });
  }
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int most() const {
    const std::lock_guard lock(mutex_);
    return most_;
  }
  std::size_t threads() const {
    const std::lock_guard lock(mutex_);
    return threads_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  std::set<std::thread::id> threads_;
  int running_ = 0;
  int most_ = 0;
  bool released_ = false;
};

TEST(BlockingPool, RunsNoMoreJobsAtOnceThanItHasThreads) {
  BlockingPool pool(3);
  asio::io_context context;
  HeldJobs jobs;
  for (int i = 0; i < 12; ++i) {
    asio::co_spawn(context, pool.run([&] { jobs.run(); }), asio::detached);
  }
  context.poll();
  EXPECT_TRUE(jobs.running_reaches(3));
  jobs.release();
  context.run();
  EXPECT_EQ(jobs.most(), 3);
  EXPECT_EQ(jobs.threads(), 3u);
}

// A pool of one thread, held by a first job until `let_go`, so that the jobs queued
// meanwhile wait and then start one at a time in the pool's order.
struct HeldPool {
  HeldPool() {
    std::promise<void> first_runs;
    auto hold = [&first_runs, gate = gate.get_future()] {
      first_runs.set_value();
      gate.wait();
    };
    asio::co_spawn(context, pool.run(std::move(hold)), asio::detached);
    context.poll();
    EXPECT_EQ(first_runs.get_future().wait_for(test_support::kPatience), std::future_status::ready);
  }
  // Lets the first job go and runs the context until every job has ended.
  void let_go() {
    gate.set_value();
    context.run();
  }
  // Queues, once the context runs, a job in `lane` that notes `name` in `started`.
  void queue(BlockingPool::Lane lane, std::string name) {
    asio::co_spawn(context, note(*this, lane, std::move(name)), asio::detached);
  }
  static asio::awaitable<void> note(HeldPool& held, BlockingPool::Lane lane, std::string name) {
    auto job = [&held, name] { held.started.push_back(name); };  // named: see the traps of g++ 12
    co_await held.pool.run(lane, std::move(job));
  }

  asio::io_context context;
  std::vector<std::string> started;  // written by the pool's one thread
  BlockingPool pool{1};
  std::promise<void> gate;
};

// A context may end while a job of one of its tasks waits in the pool (a task dropped with
// its context): its end waits for the job, and the task is destroyed with what its frame
// holds, never resumed on the ended context.
TEST(BlockingPool, AContextThatEndsDuringAJobWaitsForItAndDropsTheTask) {
  HeldPool held;
  bool job_ran = false;
  const auto fate = test_support::end_context_during_job(
      [&] { return held.pool.run([&] { job_ran = true; }); }, [&] { held.let_go(); });
  EXPECT_TRUE(fate.end_waited) << "the context ended before its task's job had run";
  EXPECT_TRUE(job_ran);
  EXPECT_TRUE(fate.frame_gone);
  EXPECT_FALSE(fate.resumed);
}

// Jobs of one lane start in the order they were queued, and one whose asker has left by
// its turn never runs: its caller gets Dropped, and the jobs behind it go on.
TEST(BlockingPool, StartsJobsInQueueOrderAndDropsThoseAbandonedBeforeTheirTurn) {
  HeldPool held;
  std::vector<int> started;  // written by the pool's one thread, read after it is done
  std::vector<std::atomic<bool>> gone(6);
  std::vector<std::optional<bool>> dropped(6);
  const auto ask = [&](int i) -> asio::awaitable<void> {
    BlockingPool::Asker asker{.gone = [&gone, i] { return gone[i].load(); }};
    const auto ran = co_await held.pool.run_for(std::move(asker), [&started, i] {
      started.push_back(i);
      return i;
    });
    dropped[i] = !ran.has_value();
    if (ran) {
      EXPECT_EQ(*ran, i);
    }
  };
  for (int i = 0; i < 6; ++i) asio::co_spawn(held.context, ask(i), asio::detached);
  held.context.poll();  // all six are queued behind the first
  gone[2] = true;
  gone[4] = true;
  held.let_go();

  EXPECT_EQ(started, (std::vector<int>{0, 1, 3, 5}));
  EXPECT_EQ(dropped, (std::vector<std::optional<bool>>{false, false, true, false, true, false}));
}

// Lanes take turns, one job of each lane that has any, whatever the order the jobs came
// in: a lane with many jobs queued holds up the first job of a lane that comes later by
// one of its own, not by all of them.
TEST(BlockingPool, LanesTakeTurns) {
  HeldPool held;
  const std::vector<std::pair<std::uint64_t, std::string>> queued = {
      {1, "a0"}, {1, "a1"}, {1, "a2"}, {1, "a3"}, {2, "b0"}, {1, "a4"}, {2, "b1"}, {3, "c0"}};
  for (const auto& [lane, name] : queued) held.queue({.line = Line::First, .number = lane}, name);
  held.context.poll();
  held.let_go();

  EXPECT_EQ(held.started,
            (std::vector<std::string>{"a0", "b0", "c0", "a1", "b1", "a2", "a3", "a4"}));
}

// The first line goes ahead: a job queued there after many of the second's starts before
// them. The second line keeps a turn after every TwoLineQueue::kFirstLineRun turns of the
// first, however many jobs the first holds.
TEST(BlockingPool, TheFirstLineGoesAheadAndTheSecondKeepsAShareOfTurns) {
  HeldPool held;
  for (const std::string name : {"s0", "s1", "s2"})
    held.queue({.line = Line::Second, .number = 1}, name);
  for (int i = 0; i < 10; ++i) {
    held.queue({.line = Line::First, .number = static_cast<std::uint64_t>(i % 2)},
               "f" + std::to_string(i));
  }
  held.context.poll();
  held.let_go();

  static_assert(TwoLineQueue<int>::kFirstLineRun == 7);
  EXPECT_EQ(held.started, (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4", "f5", "f6", "s0",
                                                    "f7", "f8", "f9", "s1", "s2"}));
}

}  // namespace
}  // namespace tesmari::util::async
