#include "util/async/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "support/asio_helpers.hpp"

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

}  // namespace
}  // namespace tesmari::util::async
