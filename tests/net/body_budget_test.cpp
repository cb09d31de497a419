// The budget of request bodies held at once: reservations within a connection's share and
// the server's total, waits in turn bounded in time, and the server that holds its
// connections' bodies to it over HTTP/1.1 and HTTP/2.
#include "net/body_budget.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "net/router.hpp"
#include "support/asio_helpers.hpp"
#include "support/async_test.hpp"
#include "support/net_testing.hpp"
#include "support/paced_sender.hpp"
#include "support/raw_http2_client.hpp"
#include "support/test_server.hpp"

namespace tesmari::net {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using test_support::kPatience;
using test_support::sleep_for;
using test_support::yield;

// Whether `budget` gives `bytes` more to a new reservation at once; the room goes back.
bool fits_at_once(ConnectionBodyBudget& budget, std::size_t bytes) {
  BodyReservation probe;
  return budget.reserve_at_once(probe, bytes);
}

TEST(BodyBudget, GrantsRoomWithinTheConnectionsShareAndTheServersTotal) {
  const auto budget = std::make_shared<BodyBudget>(100, 60, kPatience);
  ConnectionBodyBudget first(budget);
  ConnectionBodyBudget second(budget);

  BodyReservation a;
  ASSERT_TRUE(first.reserve_at_once(a, 40));
  EXPECT_FALSE(fits_at_once(first, 30)) << "over the connection's share";
  EXPECT_TRUE(fits_at_once(first, 20));
  BodyReservation b;
  ASSERT_TRUE(second.reserve_at_once(b, 50));
  EXPECT_FALSE(fits_at_once(second, 20)) << "over the server's total";
  EXPECT_TRUE(fits_at_once(second, 10));

  // A reservation grows to a new size in all.
  ASSERT_TRUE(first.reserve_at_once(a, 50));
  EXPECT_FALSE(fits_at_once(second, 1));
  a = {};
  b = {};

  // A body larger than a bound holds all of it once it is alone there: it is never
  // refused for its size.
  BodyReservation large;
  ASSERT_TRUE(first.reserve_at_once(large, 80));
  EXPECT_FALSE(fits_at_once(first, 1)) << "the whole share";
  EXPECT_TRUE(fits_at_once(second, 20));
  EXPECT_FALSE(fits_at_once(second, 21));
  large = {};
  EXPECT_TRUE(second.reserve_at_once(large, 1000));
  EXPECT_FALSE(fits_at_once(first, 1)) << "the whole total";
}

TEST(BodyBudget, AWaitingBodyGetsRoomInTurnWhenAnotherIsDropped) {
  const auto budget = std::make_shared<BodyBudget>(100, 100, kPatience);
  std::vector<int> order;
  test_support::run_on_this_thread([&]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    const OneShotEvent never(executor);
    ConnectionBodyBudget connection(budget);
    auto held = std::make_optional<BodyReservation>();
    EXPECT_TRUE(connection.reserve_at_once(*held, 80));
    std::vector<BodyReservation> kept;
    auto waiter = [&](int id, std::size_t bytes) -> asio::awaitable<void> {
      BodyReservation room;
      EXPECT_TRUE(co_await connection.reserve(room, bytes, never));
      order.push_back(id);
      kept.push_back(std::move(room));
    };
    asio::co_spawn(executor, waiter(1, 60), asio::detached);
    co_await yield();
    // 20 are free, but the first waiter came before.
    asio::co_spawn(executor, waiter(2, 10), asio::detached);
    co_await yield();
    EXPECT_TRUE(order.empty());
    held.reset();
    // Each grant passes through a few tasks of the executor before its waiter resumes.
    EXPECT_TRUE(co_await test_support::eventually([&] { return order.size() == 2; }, kPatience));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(fits_at_once(connection, 31));
    kept.clear();
    EXPECT_TRUE(fits_at_once(connection, 100));
  });
}

TEST(BodyBudget, AWaitEndsEmptyHandedAtTheLimitOrWhenTheClientLeaves) {
  const auto budget = std::make_shared<BodyBudget>(100, 100, 50ms);
  test_support::run_on_this_thread([&]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    ConnectionBodyBudget connection(budget);
    BodyReservation held;
    EXPECT_TRUE(connection.reserve_at_once(held, 70));

    const OneShotEvent never(executor);
    BodyReservation late;
    EXPECT_TRUE(connection.reserve_at_once(late, 10));
    EXPECT_FALSE(co_await connection.reserve(late, 50, never)) << "no room within the limit";
    EXPECT_TRUE(fits_at_once(connection, 20)) << "a failed wait keeps only what it had";

    const OneShotEvent gone(executor);
    BodyReservation left;
    auto leave = [&]() -> asio::awaitable<void> {
      co_await yield();
      gone.set();
    };
    asio::co_spawn(executor, leave(), asio::detached);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(co_await connection.reserve(left, 50, gone));
    EXPECT_LT(std::chrono::steady_clock::now() - started, kPatience);
    late = {};
    held = {};
    EXPECT_TRUE(fits_at_once(connection, 100));
  });
}

// The server's side. A body up to kBodyLimit is read and held until the handler answers:
// "/hold" holds it for a moment, "/hold?until-released" until the test releases it, and
// then streams its answer until the test finishes it. Events are made on a context of
// their own: waiters resume on their own executors, so it never has to run.
constexpr std::size_t kBodyLimit = 4 << 20;
// A body larger than the first window of an HTTP/2 stream, so that flow control is in play.
constexpr std::size_t kBodySize = 1536 << 10;

struct Holder {
  asio::io_context events;
  OneShotEvent release{events.get_executor()};
  OneShotEvent finish{events.get_executor()};
  std::atomic<int> held = 0;  // bodies read whole and not yet answered
  std::atomic<int> most_held = 0;
};

asio::awaitable<void> wait_for(const OneShotEvent& event) {
  co_await (event.wait() || sleep_for(kPatience));
}

Handler holding_service(Holder& holder) {
  Router router;
  router.route("POST", "/hold", [&holder](Request& request) -> asio::awaitable<Response> {
    auto body = co_await request.read_body(kBodyLimit);
    if (!body) {
      co_return text_response(body.error().kind == BodyError::Kind::Busy ? 503 : 400,
                              body.error().message);
    }
    const int now = ++holder.held;
    int seen = holder.most_held.load();
    while (now > seen && !holder.most_held.compare_exchange_weak(seen, now)) {
    }
    const bool until_released = request.query() == "until-released";
    if (until_released) {
      co_await wait_for(holder.release);
    } else {
      co_await sleep_for(50ms);
    }
    --holder.held;
    if (!until_released) co_return text_response(200, std::to_string(body->size()));
    co_return stream_response(
        200, Headers(), make_body_stream([&holder, sent = 0]() mutable -> asio::awaitable<BodyPull> {
          if (++sent == 2) co_await wait_for(holder.finish);
          if (sent > 2) co_return std::optional<std::string>();
          co_return std::optional<std::string>("part " + std::to_string(sent) + "\n");
        }));
  });
  return router;
}

std::string hold_request(std::string_view target, std::string_view more_fields = "",
                         std::size_t size = kBodySize) {
  return fmt::format("POST {} HTTP/1.1\r\nHost: t\r\n{}Content-Length: {}\r\n\r\n{}", target,
                     more_fields, size, std::string(size, 'b'));
}

// Sends `request` on a connection of its own and returns what came back until the close.
std::string exchange_http1(std::uint16_t port, const std::string& request) {
  return test_support::send_paced(port, {request}, 0ms, kPatience).received;
}

// Reads into `received` until it holds `text`; false after kPatience without it.
bool read_until_holds(asio::ip::tcp::socket& socket, std::string& received, std::string_view text) {
  timeval patience{std::chrono::duration_cast<std::chrono::seconds>(kPatience).count(), 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  boost::system::error_code ec;
  char buffer[4096];
  while (received.find(text) == std::string::npos && !ec) {
    received.append(buffer, socket.read_some(asio::buffer(buffer), ec));
  }
  return received.find(text) != std::string::npos;
}

bool holds_in_time(const std::function<bool()>& condition) {
  const auto given_up = std::chrono::steady_clock::now() + kPatience;
  while (!condition() && std::chrono::steady_clock::now() < given_up) {
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// Room for two bodies, not three, in a connection's share or in the server's total.
constexpr std::size_t kRoomForTwo = 2 * kBodySize + (kBodySize / 2);

TEST(BodyBudget, StreamsSideBySideOnOneHttp2ConnectionTakeTurnsWithinItsShare) {
  Holder holder;
  const ConnectionLimits limits{.bodies_held_per_connection = kRoomForTwo};
  test_support::TestServer server(holding_service(holder), 2, limits);
  test_support::RawHttp2Client client(server.port());
  std::vector<std::int32_t> streams;
  for (int i = 0; i < 5; ++i) {
    streams.push_back(client.open("POST", "/hold", {{"content-length", std::to_string(kBodySize)}}));
    client.send_body(streams.back(), std::string(kBodySize, 'b'), true);
  }
  for (const std::int32_t id : streams) client.pump(kPatience, id);
  for (const std::int32_t id : streams) {
    EXPECT_EQ(client.result(id).status, 200) << "stream " << id;
    EXPECT_EQ(client.result(id).body, std::to_string(kBodySize)) << "stream " << id;
  }
  EXPECT_LE(holder.most_held.load(), 2);
}

TEST(BodyBudget, HttpConnectionsSideBySideTakeTurnsWithinTheServersTotal) {
  Holder holder;
  const ConnectionLimits limits{.bodies_held = kRoomForTwo};
  test_support::TestServer server(holding_service(holder), 2, limits);
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 5; ++i) {
    answers.push_back(std::async(std::launch::async, [&] {
      return exchange_http1(server.port(), hold_request("/hold", "Connection: close\r\n"));
    }));
  }
  for (auto& answer : answers) {
    const std::string received = answer.get();
    EXPECT_TRUE(received.starts_with("HTTP/1.1 200 ")) << received.substr(0, 200);
    EXPECT_TRUE(received.ends_with(std::to_string(kBodySize))) << received.substr(0, 200);
  }
  EXPECT_LE(holder.most_held.load(), 2);
}

enum class Protocol { Http1, Http2 };

class BodyWithoutRoom : public ::testing::TestWithParam<Protocol> {};

// A first body holds the room (a connection's share over HTTP/2, the server's total over
// HTTP/1.1); a second that finds none within the body time-out is refused. The first's
// room comes back when its answer begins, although the answer streams on: a third body
// is then read at once. The refused body is small enough for the server to drain before
// it closes the connection, so that the client reads the refusal rather than a reset.
constexpr std::size_t kRefusedSize = kBodySize / 2;

TEST_P(BodyWithoutRoom, IsRefusedInTimeAndTheRoomComesBackWhenTheHolderAnswers) {
  Holder holder;
  const ConnectionLimits limits{.body_timeout = 300ms,
                                .bodies_held = kBodySize + kRefusedSize,
                                .bodies_held_per_connection = kBodySize + kRefusedSize};
  test_support::TestServer server(holding_service(holder), 2, limits);
  const std::string busy = "HTTP/1.1 503 ";
  const auto held_once = [&] { return holder.held.load() == 1; };

  if (GetParam() == Protocol::Http1) {
    asio::io_context io;
    auto first = test_support::connect_to(io, server.port());
    asio::write(first, asio::buffer(hold_request("/hold?until-released")));
    ASSERT_TRUE(holds_in_time(held_once));
    const std::string refused =
        exchange_http1(server.port(), hold_request("/hold", "", kRefusedSize));
    EXPECT_TRUE(refused.starts_with(busy)) << refused;
    EXPECT_TRUE(refused.ends_with(kTooManyBodies)) << refused;

    holder.release.set();
    std::string received;
    EXPECT_TRUE(read_until_holds(first, received, "part 1\n")) << received;
    const std::string third =
        exchange_http1(server.port(), hold_request("/hold", "Connection: close\r\n"));
    EXPECT_TRUE(third.starts_with("HTTP/1.1 200 ")) << third.substr(0, 200);
    holder.finish.set();
    EXPECT_TRUE(read_until_holds(first, received, "0\r\n\r\n")) << received;
  } else {
    test_support::RawHttp2Client client(server.port());
    const test_support::RawHttp2Client::Fields sized{
        {"content-length", std::to_string(kBodySize)}};
    const std::int32_t first = client.open("POST", "/hold?until-released", sized);
    client.send_body(first, std::string(kBodySize, 'b'), true);
    const auto given_up = std::chrono::steady_clock::now() + kPatience;
    while (!held_once() && std::chrono::steady_clock::now() < given_up) client.pump(10ms);
    ASSERT_TRUE(held_once());
    const std::int32_t second =
        client.open("POST", "/hold", {{"content-length", std::to_string(kRefusedSize)}});
    client.send_body(second, std::string(kRefusedSize, 'b'), true);
    client.pump(kPatience, second);
    EXPECT_EQ(client.result(second).status, 503);
    EXPECT_EQ(client.result(second).body, kTooManyBodies);

    holder.release.set();
    while (client.result(first).body.empty() && std::chrono::steady_clock::now() < given_up) {
      client.pump(10ms);
    }
    EXPECT_EQ(client.result(first).body, "part 1\n");
    const std::int32_t third = client.open("POST", "/hold", sized);
    client.send_body(third, std::string(kBodySize, 'b'), true);
    client.pump(kPatience, third);
    EXPECT_EQ(client.result(third).status, 200);
    holder.finish.set();
    client.pump(kPatience, first);
    EXPECT_EQ(client.result(first).body, "part 1\npart 2\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, BodyWithoutRoom,
                         ::testing::Values(Protocol::Http1, Protocol::Http2),
                         [](const auto& info) {
                           return info.param == Protocol::Http1 ? "Http1" : "Http2";
                         });

}  // namespace
}  // namespace tesmari::net
