#include "util/async/coalesced_run.hpp"

#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "util/async/waiter.hpp"

namespace tesmari::util::async {

namespace asio = boost::asio;

namespace {

// One caller's wait, in the frame of its `run`.
struct Caller {
  explicit Caller(const asio::any_io_executor& executor) : waiter(executor) {}
  detail::Waiter waiter;
  std::exception_ptr failure;  // what its run threw; guarded by the state's mutex
};

}  // namespace

struct CoalescedRun::State : std::enable_shared_from_this<State> {
  State(BlockingPool& runs_on, BlockingPool::Lane runs_in, std::function<void()> work)
      : pool(runs_on), lane(runs_in), job(std::move(work)) {}

  // Queues a run for the callers of `next`. REQUIRES: mutex held, no run queued or going.
  void queue_run() {
    pool.post(lane, [self = shared_from_this()] { self->run_once(); });
    queued = true;
  }

  // The queued run, on a pool thread.
  void run_once() {
    {
      const std::lock_guard lock(mutex);
      queued = false;
      going = std::move(next);
      next.clear();
      if (going.empty()) return;  // every caller left before its turn
      running = true;
    }
    std::exception_ptr failure;
    try {
      job();
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard lock(mutex);
    for (Caller* caller : going) {
      caller->failure = failure;
      caller->waiter.wake({});
    }
    going.clear();
    running = false;
    if (!next.empty()) queue_run();
  }

  // Not owned: a run holds the state, and a pool must not end on one of its own threads.
  BlockingPool& pool;
  const BlockingPool::Lane lane;
  const std::function<void()> job;
  std::mutex mutex;
  // Guarded by mutex.
  bool queued = false;
  bool running = false;
  std::vector<Caller*> next;   // served by the run queued, or else by the next one
  std::vector<Caller*> going;  // served by the run going
};

CoalescedRun::CoalescedRun(std::shared_ptr<BlockingPool> pool, BlockingPool::Lane lane,
                           std::function<void()> job)
    : pool_(std::move(pool)), state_(std::make_shared<State>(*pool_, lane, std::move(job))) {}

asio::awaitable<void> CoalescedRun::run() {
  const std::shared_ptr<State> state = state_;
  Caller caller(co_await asio::this_coro::executor);
  // However the frame ends (woken, cancelled, destroyed with its context), the caller
  // leaves the lists.
  struct Leave {
    State& state;
    Caller& caller;
    ~Leave() {
      const std::lock_guard lock(state.mutex);
      std::erase(state.next, &caller);
      std::erase(state.going, &caller);
    }
  };
  const Leave leave{*state, caller};
  {
    const std::lock_guard lock(state->mutex);
    state->next.push_back(&caller);
    if (!state->queued && !state->running) state->queue_run();
  }
  co_await caller.waiter.wait();
  std::exception_ptr failure;
  {
    const std::lock_guard lock(state->mutex);
    if (!caller.waiter.wake_code())
      throw boost::system::system_error(asio::error::operation_aborted);
    failure = caller.failure;
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tesmari::util::async
