#include "platform/start_thread.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/context_end.hpp"

namespace tesmari::platform {
namespace {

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
  const auto fate = test_support::end_context_during_job(
      [&] { return on_start_thread([&] { job_ran = true; }); }, [&] { release.set_value(); });
  blocker.join();
  EXPECT_TRUE(fate.end_waited) << "the context ended before its task's job had run";
  EXPECT_TRUE(job_ran);
  EXPECT_TRUE(fate.frame_gone);
  EXPECT_FALSE(fate.resumed);
}

}  // namespace
}  // namespace tesmari::platform
