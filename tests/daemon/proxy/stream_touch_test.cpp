#include "daemon/proxy/stream_touch.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "support/model_record_fixtures.hpp"

namespace tesmari::daemon::proxy {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class StreamTouchTest : public test_support::ChildReapingTest {};

TEST_F(StreamTouchTest, RenewsTheModelAtMostOncePerThirtySeconds) {
  const server::SharedState shared = server::new_shared_state(
      config::DaemonConfig{}, log_buffer::LogBuffer::create(), std::nullopt);
  const Clock::time_point long_ago = Clock::now() - 1h;
  auto model = test_support::loaded_model(context.get_executor(), "fake", 1, 0s, std::nullopt);
  model.last_used = long_ago;
  shared.write()->loaded.emplace("/recipes/fake.toml", std::move(model));
  const auto last_used = [&] { return shared.read()->loaded.at("/recipes/fake.toml").last_used; };

  boost::asio::io_context tasks;
  const Clock::time_point start = Clock::now();
  StreamTouchState state{.model_key = "/recipes/fake.toml", .last_touch = start, .shared = shared};
  touch_while_streaming(state, start + 29s + 999ms, tasks.get_executor());
  tasks.run();
  EXPECT_EQ(last_used(), long_ago);
  EXPECT_EQ(state.last_touch, start);

  touch_while_streaming(state, start + 30s, tasks.get_executor());
  EXPECT_EQ(last_used(), long_ago);  // the touch runs as a task of its own
  tasks.restart();
  tasks.run();
  EXPECT_GT(last_used(), long_ago);
  EXPECT_EQ(state.last_touch, start + 30s);

  // A model that has gone is not touched, and nothing fails.
  shared.write()->loaded.clear();
  touch_while_streaming(state, start + 61s, tasks.get_executor());
  tasks.restart();
  tasks.run();
  EXPECT_TRUE(shared.read()->loaded.empty());
}

}  // namespace
}  // namespace tesmari::daemon::proxy
