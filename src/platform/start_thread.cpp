#include "platform/start_thread.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/hand_back.hpp"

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

}  // namespace

asio::awaitable<void> on_start_thread(std::function<void()> job) {
  // The caller's context waits for the job if it ends first (hand_back.hpp).
  auto initiate = [](auto handler, std::function<void()> job) {
    start_thread().post([hand_back = HandBack(std::move(handler)), job = std::move(job)]() mutable {
      job();
      job = nullptr;
      std::move(hand_back)();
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
