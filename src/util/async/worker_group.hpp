#pragma once
// The program's async runtime: one io_context per worker thread. A task started on a
// worker stays on that thread until it ends, so a connection, the requests it carries and
// the upstream connections they open never hand work to another thread; work meant for
// another worker is posted to that worker's executor.
//
// Threading: build the group and call `run` / `start_threads` from one thread; `executor`,
// `size` and `stop` are safe from any thread. Each worker's io_context is run by exactly
// one thread, so tasks on one worker need no strand.

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace tesmari::util::async {

class WorkerGroup {
 public:
  // `count` workers (at least one). Each worker's context keeps running while idle,
  // until `stop`.
  explicit WorkerGroup(unsigned count);
  // Stops every worker and joins the threads that `start_threads` started.
  ~WorkerGroup();
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;

  unsigned size() const;
  boost::asio::any_io_executor executor(unsigned index) const;

  // Runs workers `first` .. size()-1, each on a thread of its own.
  void start_threads(unsigned first);
  // Runs worker `index` on the calling thread until `stop`.
  void run(unsigned index);
  // Makes every worker's run end (tasks still queued are not run).
  void stop();
  // Waits until the threads that `start_threads` started have ended: after `stop`, each
  // ends once the handler it is running returns. Call from the thread that started them.
  void join();

 private:
  struct Worker;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
};

// The executors of every worker of the group that `executor` belongs to (a worker's
// executor or a strand on one), in order; nothing when its execution context belongs to no
// group (a plain io_context, which several threads may run).
std::optional<std::vector<boost::asio::any_io_executor>> workers_of(
    const boost::asio::any_io_executor& executor);

}  // namespace tesmari::util::async
