#include "platform/start_thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "support/gone_marker.hpp"

namespace tesmari::platform {
namespace {
namespace asio = boost::asio;

// A context may end while a job of one of its tasks waits on the start thread (a task
// dropped with its context): its end waits for the job, and the task is destroyed with
// what its frame holds (a child just started, which that kills), never resumed on the
// ended context.
TEST(StartThread, AContextThatEndsDuringAJobWaitsForItAndDropsTheTask) {
  std::promise<void> entered;
  std::promise<void> release;
  std::thread blocker([&] {
    run_on_start_thread([&] {
      entered.set_value();
      release.get_future().wait();
    });
  });
  entered.get_future().wait();

  bool job_ran = false;
  bool resumed = false;
  bool frame_gone = false;
  auto context = std::make_unique<asio::io_context>();
  asio::co_spawn(
      *context,
      [&]() -> asio::awaitable<void> {
        const test_support::GoneMarker marker(frame_gone);
        co_await on_start_thread([&] { job_ran = true; });
        resumed = true;
      },
      asio::detached);
  context->poll();  // up to the job's wait, behind the blocker
  std::future<void> ended = std::async(std::launch::async, [&] { context.reset(); });
  EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the context ended before its task's job had run";
  release.set_value();
  ended.get();
  blocker.join();
  EXPECT_TRUE(job_ran);
  EXPECT_TRUE(frame_gone);
  EXPECT_FALSE(resumed);
}

}  // namespace
}  // namespace tesmari::platform
