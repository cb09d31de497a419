#pragma once
// A blocking job that many callers may ask for at once, each needing one run of it that
// begins after it asked (a re-read of every recipe file after an edit), run on a
// BlockingPool and shared: a caller that finds no run queued or going queues one; a
// caller that comes while a run is queued joins it; one that comes while a run goes waits
// for the next, which is queued when that run ends and serves every caller that came
// meanwhile. However many callers come, at most one run goes and one waits, and a run
// that no caller waits for any more when its turn comes is skipped. The runs wait in a lane
// of the pool of their own, whoever asked for them.
//
// Safe for concurrent use from any thread. Callers resume on their own executors, never
// inside another call. Destroy it only after every `run` has ended (a run already queued
// still goes, or is skipped, before the pool ends).

#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "util/async/blocking_pool.hpp"

namespace tesmari::util::async {

class CoalescedRun {
  struct State;

 public:
  // The runs of `job` wait in `lane` of `pool`.
  CoalescedRun(std::shared_ptr<BlockingPool> pool, BlockingPool::Lane lane,
               std::function<void()> job);
  CoalescedRun(const CoalescedRun&) = delete;
  CoalescedRun& operator=(const CoalescedRun&) = delete;

  // Completes once a run that began after this call has ended, rethrowing what that run
  // threw. Cancellable through the awaiting operation's cancellation slot (it then throws
  // operation_aborted, and the run goes on for the others).
  boost::asio::awaitable<void> run();

 private:
  std::shared_ptr<BlockingPool> pool_;
  std::shared_ptr<State> state_;
};

}  // namespace tesmari::util::async
