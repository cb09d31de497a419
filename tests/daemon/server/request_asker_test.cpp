#include "daemon/server/request_asker.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <future>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "daemon/server/routes.hpp"
#include "support/net_testing.hpp"
#include "support/patience.hpp"
#include "support/recipe_tree.hpp"

namespace tesmari::daemon::server {
namespace {

namespace asio = boost::asio;

// Many listings of one connection hold up another connection's listing by one of theirs,
// not by all of them: the connections take turns at the route pool. Its two threads are
// held while the requests queue, then one is let go, which takes the jobs one at a time.
TEST(RequestAsker, ListingsOfTwoConnectionsTakeTurnsAtTheRoutePool) {
  const test_support::RecipeTree tree;
  tree.user("a.toml", test_support::vllm_recipe_text("org/a"));
  const SharedState shared =
      new_shared_state(config::DaemonConfig{}, log_buffer::LogBuffer::create(), std::nullopt);
  const net::Handler service = daemon_routes(shared);

  // Destroyed before the pool, so that a test that fails early lets its threads go too.
  std::array<std::promise<void>, 2> holding;
  std::array<std::promise<void>, 2> let_go;
  for (int i = 0; i < 2; ++i) {
    shared.work().routes->post(util::async::BlockingPool::kSharedLane,
                               [&holding, i, gate = let_go[i].get_future().share()] {
                                 holding[i].set_value();
                                 gate.wait();
                               });
    ASSERT_EQ(holding[i].get_future().wait_for(test_support::kPatience), std::future_status::ready);
  }

  asio::io_context context;
  std::vector<std::uint64_t> answered;  // the connection of each answer, in their order
  const auto list = [&](std::uint64_t connection) -> asio::awaitable<void> {
    net::Peer peer = test_support::kLoopbackPeer;
    peer.connection = connection;
    net::Request request = test_support::make_request(co_await asio::this_coro::executor, "GET",
                                                      "/v1/models", {}, std::nullopt, peer);
    const net::Response answer = co_await service(request);
    EXPECT_EQ(answer.status, 200);
    answered.push_back(connection);
  };
  for (int i = 0; i < 5; ++i) asio::co_spawn(context, list(7), asio::detached);
  asio::co_spawn(context, list(8), asio::detached);
  context.poll();  // every listing waits in the pool's queue
  let_go[0].set_value();
  context.run();

  EXPECT_EQ(answered, (std::vector<std::uint64_t>{7, 8, 7, 7, 7, 7}));
}

}  // namespace
}  // namespace tesmari::daemon::server
