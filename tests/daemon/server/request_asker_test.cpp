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

// Holds both threads of the daemon's route pool until `let_go`, so that the jobs asked for
// meanwhile queue.
class HeldRoutePool {
 public:
  explicit HeldRoutePool(const SharedState& shared) {
    for (int i = 0; i < 2; ++i) {
      shared.work().routes->post(util::async::BlockingPool::kSharedLane,
                                 [this, i, gate = let_go_[i].get_future().share()] {
                                   holding_[i].set_value();
                                   gate.wait();
                                 });
      held_ = held_ && holding_[i].get_future().wait_for(test_support::kPatience) ==
                           std::future_status::ready;
    }
  }
  // Destroyed before the pool, so that a test that fails early lets its threads go too.
  ~HeldRoutePool() {
    for (int i = 0; i < 2; ++i) let_go(i);
  }

  bool held() const { return held_; }
  void let_go(int thread) {
    if (!gone_[thread]) let_go_[thread].set_value();
    gone_[thread] = true;
  }

 private:
  std::array<std::promise<void>, 2> holding_;
  std::array<std::promise<void>, 2> let_go_;
  std::array<bool, 2> gone_{};
  bool held_ = true;
};

class RequestAsker : public ::testing::Test {
 protected:
  RequestAsker() { tree_.user("a.toml", test_support::vllm_recipe_text("org/a")); }

  // Asks for /v1/models from `peer` on `context`, and notes the peer's connection in
  // `answered_` once the answer comes.
  void list(asio::io_context& context, net::Peer peer) {
    asio::co_spawn(context, list_from(*this, std::move(peer)), asio::detached);
  }
  static asio::awaitable<void> list_from(RequestAsker& test, net::Peer peer) {
    net::Request request = test_support::make_request(co_await asio::this_coro::executor, "GET",
                                                      "/v1/models", {}, std::nullopt, peer);
    const net::Response answer = co_await test.service_(request);
    EXPECT_EQ(answer.status, 200);
    test.answered_.push_back(peer.connection);
  }

  static net::Peer peer(std::uint64_t connection, net::PeerPlace place = net::PeerPlace::Local) {
    net::Peer peer = test_support::kLoopbackPeer;
    peer.connection = connection;
    peer.place = place;
    if (place == net::PeerPlace::Remote) peer.address = "127.0.0.2";
    return peer;
  }

  const test_support::RecipeTree tree_;
  const SharedState shared_ =
      new_shared_state(config::DaemonConfig{}, log_buffer::LogBuffer::create(), std::nullopt);
  const net::Handler service_ = daemon_routes(shared_);
  std::vector<std::uint64_t> answered_;  // the connection of each answer, in their order
};

// Many listings of one connection hold up another connection's listing by one of theirs,
// not by all of them: the connections take turns at the route pool. Its two threads are
// held while the requests queue, then one is let go, which takes the jobs one at a time.
TEST_F(RequestAsker, ListingsOfTwoConnectionsTakeTurnsAtTheRoutePool) {
  HeldRoutePool pool(shared_);
  ASSERT_TRUE(pool.held());
  asio::io_context context;
  for (int i = 0; i < 5; ++i) list(context, peer(7));
  list(context, peer(8));
  context.poll();  // every listing waits in the pool's queue
  pool.let_go(0);
  context.run();

  EXPECT_EQ(answered_, (std::vector<std::uint64_t>{7, 8, 7, 7, 7, 7}));
}

// The machine's own client's listing goes ahead of remote peers' listings queued before it,
// of any number of connections.
TEST_F(RequestAsker, TheMachinesOwnListingGoesAheadOfRemotePeersQueuedBeforeIt) {
  HeldRoutePool pool(shared_);
  ASSERT_TRUE(pool.held());
  asio::io_context context;
  for (std::uint64_t connection = 1; connection <= 5; ++connection) {
    list(context, peer(connection, net::PeerPlace::Remote));
  }
  list(context, peer(9));
  context.poll();
  pool.let_go(0);
  context.run();

  EXPECT_EQ(answered_, (std::vector<std::uint64_t>{9, 1, 2, 3, 4, 5}));
}

// A listing whose client has gone by its turn at the pool is never made: its request gets
// the answer nobody reads (503, empty).
TEST_F(RequestAsker, AListingWhoseClientLeftWhileItWaitedIsDropped) {
  HeldRoutePool pool(shared_);
  ASSERT_TRUE(pool.held());
  asio::io_context context;
  std::optional<net::Response> answer;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        net::Request request =
            test_support::make_request(co_await asio::this_coro::executor, "GET", "/v1/models");
        asio::co_spawn(
            co_await asio::this_coro::executor,
            [](net::OneShotEvent gone) -> asio::awaitable<void> {
              gone.set();
              co_return;
            }(request.client_gone()),
            asio::detached);
        answer = co_await service_(request);
      },
      asio::detached);
  context.poll();  // the listing waits in the pool's queue, and its client leaves
  pool.let_go(0);
  context.run();

  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 503);
  EXPECT_EQ(test_support::body_text(*answer), "");
}

}  // namespace
}  // namespace tesmari::daemon::server
