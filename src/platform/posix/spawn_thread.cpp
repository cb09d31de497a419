#include "platform/posix/spawn_thread.hpp"

#include <signal.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tesmari::platform::posix {
namespace {

struct Job {
  const std::function<void()>* body = nullptr;
  bool done = false;  // guarded by SpawnThread::mutex
};

class SpawnThread {
 public:
  SpawnThread() {
    std::thread([this] { serve(); }).detach();
  }

  void run(const std::function<void()>& body) {
    Job job{&body};
    std::unique_lock lock(mutex_);
    queue_.push_back(&job);
    wake_.notify_all();
    finished_.wait(lock, [&] { return job.done; });
  }

 private:
  void serve() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      Job* job = queue_.front();
      queue_.pop_front();
      lock.unlock();
      (*job->body)();
      lock.lock();
      job->done = true;
      finished_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<Job*> queue_;  // guarded by mutex_
};

}  // namespace

void run_on_spawn_thread(const std::function<void()>& job) {
  // Never destroyed: the thread runs until the process ends, and static destructors
  // at exit must not wait for it.
  static SpawnThread* const thread = new SpawnThread();
  thread->run(job);
}

}  // namespace tesmari::platform::posix
