#include "platform/start_thread.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tesmari::platform {
namespace asio = boost::asio;
namespace {

using Job = std::move_only_function<void()>;

class StartThread {
 public:
  StartThread() {
    std::thread([this] { serve(); }).detach();
  }

  void post(Job job) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    wake_.notify_one();
  }

 private:
  void serve() {
    prepare_start_thread();
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // what it holds goes before the next job runs
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;  // guarded by mutex_
};

StartThread& start_thread() {
  // Never destroyed: the thread runs until the process ends, and static destructors at
  // exit must not wait for it.
  static StartThread* const thread = new StartThread();
  return *thread;
}

// The callers of one execution context whose jobs are queued or running on the start
// thread. Each finished job hands its caller back to the context, unless the context is
// shutting down: its shutdown waits for those jobs (a start takes moments) and then
// destroys their callers, as it destroys every other handler it will never run. So the
// start thread never touches a context that has gone.
class Callers final : public asio::execution_context::service {
 public:
  struct State {
    std::mutex mutex;
    std::condition_variable idle;
    // Guarded by mutex.
    int jobs = 0;
    bool closing = false;
    std::vector<Job> never_resumed;
  };

  // NOLINTNEXTLINE: Asio looks the service up by this member
  static inline asio::execution_context::id id;
  explicit Callers(asio::execution_context& context)
      : service(context), state_(std::make_shared<State>()) {}

  // A job of this context joins the start thread's queue; the state goes to job_done.
  std::shared_ptr<State> job_queued() {
    std::lock_guard lock(state_->mutex);
    ++state_->jobs;
    return state_;
  }

  // The job has run: `resume` posts its caller back to the context, at once unless the
  // context is shutting down. Runs on the start thread. The state is shared, so the
  // context may end as soon as its lock is released.
  static void job_done(State& state, Job resume) {
    std::lock_guard lock(state.mutex);
    if (state.closing) {
      state.never_resumed.push_back(std::move(resume));
    } else {
      resume();
    }
    --state.jobs;
    state.idle.notify_all();
  }

 private:
  void shutdown() override {
    std::vector<Job> never_resumed;
    std::unique_lock lock(state_->mutex);
    state_->closing = true;
    state_->idle.wait(lock, [&] { return state_->jobs == 0; });
    never_resumed.swap(state_->never_resumed);
    lock.unlock();
    // `never_resumed` goes here, and with it the callers' frames and what they hold.
  }

  const std::shared_ptr<State> state_;
};

}  // namespace

asio::awaitable<void> on_start_thread(std::function<void()> job) {
  // The caller's context counts the job as work until the caller resumes. That count
  // travels with the completion and ends on the caller's side.
  auto initiate = [](auto handler, std::function<void()> job) {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    asio::execution_context& context = asio::query(work.get_executor(), asio::execution::context);
    std::shared_ptr<Callers::State> callers = asio::use_service<Callers>(context).job_queued();
    start_thread().post([callers = std::move(callers), handler = std::move(handler),
                         work = std::move(work), job = std::move(job)]() mutable {
      job();
      job = nullptr;
      Callers::job_done(*callers, [handler = std::move(handler), work = std::move(work)]() mutable {
        const auto caller = work.get_executor();
        asio::post(caller, [handler = std::move(handler), work = std::move(work)]() mutable {
          work.reset();
          std::move(handler)();
        });
      });
    });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      initiate, asio::use_awaitable, std::move(job));
}

void run_on_start_thread(const std::function<void()>& job) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  start_thread().post([&] {
    job();
    std::lock_guard lock(mutex);
    done = true;
    finished.notify_all();
  });
  std::unique_lock lock(mutex);
  finished.wait(lock, [&] { return done; });
}

}  // namespace tesmari::platform
