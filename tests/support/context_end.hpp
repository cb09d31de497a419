#pragma once
// The end of a context while one of its tasks awaits a job that runs outside it (on the
// start thread, in a blocking pool): for the tests of what hands such tasks back.

#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace tesmari::test_support {

// What became of the task, and whether the context's end waited for its job.
struct TaskAtContextEnd {
  bool end_waited = false;  // the end had not come 200 ms after it began, the job still held
  bool resumed = false;
  bool frame_gone = false;  // the task was destroyed, with what its frame held
};

// Spawns on a context of its own a task that awaits `job()` (a job queued behind one that
// the test holds), ends the context on another thread, and lets the held job go with
// `let_go` once the end has had time to come.
inline TaskAtContextEnd end_context_during_job(
    const std::function<boost::asio::awaitable<void>()>& job, const std::function<void()>& let_go) {
  struct GoneMarker {
    bool& gone;
    ~GoneMarker() { gone = true; }
  };
  TaskAtContextEnd fate;
  auto context = std::make_unique<boost::asio::io_context>();
  boost::asio::co_spawn(
      *context,
      [&]() -> boost::asio::awaitable<void> {
        const GoneMarker marker{fate.frame_gone};
        co_await job();
        fate.resumed = true;
      },
      boost::asio::detached);
  context->poll();  // up to the job's wait, behind the held one
  std::future<void> ended = std::async(std::launch::async, [&] { context.reset(); });
  fate.end_waited = ended.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout;
  let_go();
  ended.get();
  return fate;
}

}  // namespace tesmari::test_support
