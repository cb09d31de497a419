// The budget of answer bytes held for clients that have not taken them: a bound per
// connection (past which an HTTP/2 stream waits before its handler runs), a bound in all
// (past which the answers of a client that takes nothing end), and the server that keeps
// its connections to it.
#include "net/answer_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include <boost/asio/io_context.hpp>

#include "net/router.hpp"
#include "support/log_capture.hpp"
#include "support/net_testing.hpp"
#include "support/raw_http2_client.hpp"
#include "support/test_server.hpp"

namespace tesmari::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::kPatience;
using Clock = std::chrono::steady_clock;

class AnswerBudgetTest : public ::testing::Test {
 protected:
  void make(std::size_t total, std::size_t per_connection) {
    budget_ = std::make_shared<AnswerBudget>(total, per_connection, [this] { return now_; });
  }
  std::unique_ptr<ConnectionAnswers> connection(std::string peer, int& shed) {
    return std::make_unique<ConnectionAnswers>(budget_, std::move(peer), io_.get_executor(),
                                               [&shed] { ++shed; });
  }
  void settle() {
    io_.restart();
    io_.poll();
  }

  asio::io_context io_;
  Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1);
  std::shared_ptr<AnswerBudget> budget_;
};

TEST_F(AnswerBudgetTest, AConnectionHoldsOneAnswerOfAnySizeAndOthersOnlyWithinItsShare) {
  make(1000, 100);
  int shed = 0;
  auto answers = connection("192.0.2.1", shed);
  EXPECT_TRUE(answers->hold_whole(150)) << "a lone answer is never refused for its size";
  EXPECT_TRUE(answers->full());
  EXPECT_FALSE(answers->hold_whole(10));
  answers->taken(150);
  EXPECT_TRUE(answers->hold_whole(60));
  EXPECT_TRUE(answers->hold_whole(40));
  EXPECT_FALSE(answers->hold_whole(1));
  answers->taken(100);
  EXPECT_EQ(budget_->held(), 0u);
  answers->hold(30);
  answers = nullptr;
  EXPECT_EQ(budget_->held(), 0u) << "a connection that ends gives back what it held";
  EXPECT_EQ(shed, 0);
}

TEST_F(AnswerBudgetTest, RoomPastTheTotalComesFromClientsThatTookNothingForASecond) {
  make(300, 200);
  test_support::LogCapture log;
  int quiet_shed = 0;
  int busy_shed = 0;
  int asking_shed = 0;
  auto quiet = connection("192.0.2.10", quiet_shed);
  auto busy = connection("192.0.2.11", busy_shed);
  auto asking = connection("192.0.2.12", asking_shed);
  ASSERT_TRUE(quiet->hold_whole(150));
  now_ += 500ms;
  ASSERT_TRUE(busy->hold_whole(100));
  EXPECT_FALSE(asking->hold_whole(100)) << "nobody has been quiet for a second yet";

  now_ += 700ms;
  busy->taken(10);  // its client takes its answer: it keeps its room
  EXPECT_TRUE(asking->hold_whole(100));
  settle();
  EXPECT_EQ(quiet_shed, 1);
  EXPECT_EQ(busy_shed, 0);
  EXPECT_EQ(asking_shed, 0);
  const auto messages = log.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Ending answers to 192.0.2.10"), std::string::npos) << messages[0];

  // The shed connection's room is on its way back: it is not asked for twice.
  EXPECT_TRUE(asking->hold_whole(50));
  EXPECT_FALSE(asking->hold_whole(200)) << "past what comes back, and past its share";
  settle();
  EXPECT_EQ(quiet_shed, 1);
}

// The server's side: "/big" answers `kBig` bytes built whole and counts its runs.
constexpr std::size_t kBig = 300 << 10;

Handler big_answers(std::atomic<int>& runs) {
  Router router;
  router.route("GET", "/big", [&runs](Request&) -> asio::awaitable<Response> {
    ++runs;
    co_return text_response(200, std::string(kBig, 'a'));
  });
  return router;
}

bool holds_in_time(test_support::RawHttp2Client& client, const std::function<bool()>& condition) {
  const auto given_up = Clock::now() + kPatience;
  while (!condition() && Clock::now() < given_up) client.pump(10ms);
  return condition();
}

TEST(AnswerBudgetServer, AnHttp2StreamWaitsBeforeItsHandlerRunsWhileItsConnectionHoldsItsShare) {
  std::atomic<int> runs = 0;
  const ConnectionLimits limits{.answers_held_per_connection = 128 << 10};
  test_support::TestServer server(big_answers(runs), 2, limits);
  test_support::RawHttp2Client client(server.port());
  // A client that opens streams and takes nothing of their answers past its first window.
  std::vector<std::int32_t> streams;
  for (int i = 0; i < 3; ++i) {
    streams.push_back(client.get("/big"));
    client.withhold_window(streams.back());
  }
  ASSERT_TRUE(holds_in_time(client, [&] { return runs.load() == 1; }));
  client.pump(300ms);
  EXPECT_EQ(runs.load(), 1) << "the others wait unread while the first answer is held";
  EXPECT_EQ(client.result(streams[0]).status, 200);

  client.reset(streams[0]);
  EXPECT_TRUE(holds_in_time(client, [&] { return runs.load() == 2; }));
  client.pump(300ms);
  EXPECT_EQ(runs.load(), 2);
  client.reset(streams[1]);
  EXPECT_TRUE(holds_in_time(client, [&] { return runs.load() == 3; }));
}

TEST(AnswerBudgetServer, AfterARefusalFurtherHttp2StreamsWaitUntilAnAnswerLikeItFits) {
  std::atomic<int> runs = 0;
  const ConnectionLimits limits{.answers_held_per_connection = 512 << 10};
  test_support::TestServer server(big_answers(runs), 2, limits);
  test_support::RawHttp2Client client(server.port());
  std::vector<std::int32_t> streams;
  for (int i = 0; i < 5; ++i) {
    streams.push_back(client.get("/big"));
    client.withhold_window(streams.back());
  }
  // The first answer is held; the second does not fit beside it and is refused; the rest
  // wait rather than build answers to refuse.
  ASSERT_TRUE(holds_in_time(client, [&] { return client.result(streams[1]).closed; }));
  EXPECT_EQ(client.result(streams[1]).status, 503);
  client.pump(300ms);
  EXPECT_EQ(runs.load(), 2);

  client.reset(streams[0]);
  ASSERT_TRUE(holds_in_time(client, [&] { return runs.load() == 4; }));
  client.pump(300ms);
  EXPECT_EQ(runs.load(), 4) << "the third is held, the fourth refused, the fifth waits";
  EXPECT_EQ(client.result(streams[3]).status, 503);
}

TEST(AnswerBudgetServer, AnAnswerPastTheTotalEndsTheAnswerOfAClientThatTakesNothing) {
  std::atomic<int> runs = 0;
  const ConnectionLimits limits{.answers_held = kBig + (kBig / 2),
                                .answers_held_per_connection = 1 << 20};
  test_support::TestServer server(big_answers(runs), 2, limits);
  test_support::RawHttp2Client quiet(server.port());
  const std::int32_t held = quiet.get("/big");
  quiet.withhold_window(held);
  ASSERT_TRUE(holds_in_time(quiet, [&] { return runs.load() == 1; }));

  test_support::RawHttp2Client early(server.port());
  const std::int32_t refused = early.get("/big");
  early.pump(kPatience, refused);
  EXPECT_EQ(early.result(refused).status, 503);
  EXPECT_EQ(early.result(refused).body, kTooManyAnswers);

  quiet.pump(1200ms);
  test_support::RawHttp2Client later(server.port());
  const std::int32_t answered = later.get("/big");
  later.pump(kPatience, answered);
  EXPECT_EQ(later.result(answered).status, 200);
  EXPECT_EQ(later.result(answered).body.size(), kBig);
  quiet.pump(kPatience, held);
  EXPECT_TRUE(quiet.result(held).closed);
  EXPECT_NE(quiet.result(held).error_code, 0u) << "its stream was reset";
}

}  // namespace
}  // namespace tesmari::net
