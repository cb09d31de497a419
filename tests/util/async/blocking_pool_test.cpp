#include "util/async/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "support/asio_helpers.hpp"
#include "support/async_test.hpp"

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

}  // namespace
}  // namespace tesmari::util::async
