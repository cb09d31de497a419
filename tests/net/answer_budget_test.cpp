// The budget of answer bytes held for clients that have not taken them: a bound per
// connection and a bound in all, past which whole answers wait their turn while their
// clients take what they hold, the answers of clients that take nothing end, and the
// server that keeps its connections to it.
#include "net/answer_budget.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "net/http_client.hpp"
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
using test_support::Protocol;
using Clock = std::chrono::steady_clock;
using Wait = ConnectionAnswers::Wait;

// Connections to one budget on the test's clock, on an io_context run by hand.
class AnswerBudgetTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Waits still in progress end before their connections go.
    for (const OneShotEvent& gone : events_) gone.set();
    settle();
    connections_.clear();
  }

  void make(std::size_t total, std::size_t per_connection,
            std::chrono::milliseconds wait_limit = kPatience) {
    budget_ =
        std::make_shared<AnswerBudget>(total, per_connection, wait_limit, [this] { return now_; });
  }
  ConnectionAnswers& connection(const std::string& peer) {
    connections_.push_back(std::make_unique<ConnectionAnswers>(budget_, peer, io_.get_executor(),
                                                               [this, peer] { ++shed_[peer]; }));
    return *connections_.back();
  }
  OneShotEvent& event() { return events_.emplace_back(io_.get_executor()); }

  // Starts a wait of `answers` for room for a whole answer of `bytes`; its outcome, once
  // it has one, is in the result.
  std::shared_ptr<std::optional<Wait>> wait(ConnectionAnswers& answers, std::size_t bytes,
                                            std::optional<OneShotEvent> gone = std::nullopt) {
    auto outcome = std::make_shared<std::optional<Wait>>();
    const OneShotEvent until = gone ? *gone : event();
    asio::co_spawn(io_, answers.hold_whole(bytes, until),
                   [outcome](std::exception_ptr error, Wait waited) {
                     if (!error) *outcome = waited;
                   });
    settle();
    return outcome;
  }
  void settle() {
    io_.restart();
    io_.poll();
  }

  asio::io_context io_;
  Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1);
  std::shared_ptr<AnswerBudget> budget_;
  std::map<std::string, int> shed_;  // how often each peer's answers were ended
  std::deque<OneShotEvent> events_;  // stable, for the references event() gives
  std::vector<std::unique_ptr<ConnectionAnswers>> connections_;
};

TEST_F(AnswerBudgetTest, AConnectionHoldsOneAnswerOfAnySizeAndOthersOnlyWithinItsShare) {
  make(1000, 100);
  ConnectionAnswers& answers = connection("192.0.2.1");
  EXPECT_TRUE(answers.try_hold_whole(150)) << "a lone answer is never held back for its size";
  EXPECT_TRUE(answers.full());
  EXPECT_FALSE(answers.try_hold_whole(10));
  answers.taken(150);
  EXPECT_TRUE(answers.try_hold_whole(60));
  EXPECT_TRUE(answers.try_hold_whole(40));
  EXPECT_FALSE(answers.try_hold_whole(1));
  answers.taken(100);
  EXPECT_EQ(budget_->held(), 0u);
  answers.hold(30);
  connections_.clear();
  EXPECT_EQ(budget_->held(), 0u) << "a connection that ends gives back what it held";
  EXPECT_TRUE(shed_.empty());
}

TEST_F(AnswerBudgetTest, AnAnswerAloneInTheServerIsHeldPastTheTotalAndOthersWaitForIt) {
  make(100, 1000);
  ConnectionAnswers& lone = connection("192.0.2.1");
  ConnectionAnswers& other = connection("192.0.2.2");
  EXPECT_TRUE(lone.try_hold_whole(150));
  EXPECT_FALSE(other.try_hold_whole(10));
  const auto waited = wait(other, 10);
  EXPECT_FALSE(*waited);
  lone.taken(40);
  settle();
  EXPECT_FALSE(*waited) << "110 of the lone answer still count";
  lone.taken(20);
  settle();
  EXPECT_EQ(*waited, Wait::Held);
  EXPECT_EQ(budget_->held(), 100u);
}

// Clients that take their answers, however slowly, keep their room; an answer that waits
// for it is refused at the wait limit, with a WARN naming its client.
TEST_F(AnswerBudgetTest, AWaitForRoomEndsAtTheWaitLimit) {
  test_support::LogCapture log(log::Level::Warn);
  make(100, 1000, 50ms);
  ConnectionAnswers& taking = connection("192.0.2.1");
  ConnectionAnswers& waiting = connection("192.0.2.2");
  ASSERT_TRUE(taking.try_hold_whole(100));
  const auto waited = wait(waiting, 10);
  const auto given_up = Clock::now() + kPatience;
  while (!*waited && Clock::now() < given_up) {  // its client took last now, on the test's clock
    io_.restart();
    io_.run_for(10ms);
  }
  EXPECT_EQ(*waited, Wait::Refused);
  const auto warnings = log.messages();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("192.0.2.2"), std::string::npos) << warnings[0];
}

TEST_F(AnswerBudgetTest, AConnectionsAnswersWaitInTheOrderTheyCameForItsClientToTake) {
  make(10000, 100);
  ConnectionAnswers& answers = connection("192.0.2.1");
  ASSERT_TRUE(answers.try_hold_whole(80));
  const auto first = wait(answers, 50);
  const auto second = wait(answers, 10);
  EXPECT_FALSE(*second) << "it would fit, but waits behind the first";
  EXPECT_FALSE(answers.try_hold_whole(5)) << "a newcomer waits behind them too";
  EXPECT_TRUE(answers.waiting());

  answers.taken(30);  // 50 held: the first fits, the second not beside it
  settle();
  EXPECT_EQ(*first, Wait::Held);
  EXPECT_FALSE(*second);
  answers.taken(10);
  settle();
  EXPECT_EQ(*second, Wait::Held);
  EXPECT_FALSE(answers.waiting());
  EXPECT_EQ(budget_->held(), 100u);

  OneShotEvent& gone = event();
  const auto abandoned = wait(answers, 50, gone);
  gone.set();
  settle();
  EXPECT_EQ(*abandoned, Wait::Gone);
  EXPECT_EQ(budget_->held(), 100u) << "an answer whose client went holds nothing";
}

TEST_F(AnswerBudgetTest, ConnectionsWaitingForRoomInTheTotalAreServedInTurnBeforeNewcomers) {
  make(300, 300);
  ConnectionAnswers& holder = connection("192.0.2.1");
  ConnectionAnswers& large = connection("192.0.2.2");
  ConnectionAnswers& small = connection("192.0.2.3");
  ConnectionAnswers& late = connection("192.0.2.4");
  ASSERT_TRUE(holder.try_hold_whole(200));
  const auto large_waited = wait(large, 150);
  EXPECT_FALSE(small.try_hold_whole(50)) << "it would fit, but another answer waits";
  const auto small_waited = wait(small, 50);

  holder.taken(60);  // 140 held: room for the large answer, not for the small one beside it
  settle();
  EXPECT_EQ(*large_waited, Wait::Held);
  EXPECT_FALSE(*small_waited);

  // A wait that ends without its room passes its turn on.
  OneShotEvent& gone = event();
  const auto left = wait(late, 100, gone);
  const auto after_it = wait(holder, 10);
  holder.taken(40);  // 250 held: room for the small answer only
  settle();
  EXPECT_EQ(*small_waited, Wait::Held);
  EXPECT_FALSE(*after_it);
  gone.set();
  settle();
  EXPECT_EQ(*left, Wait::Gone);
  EXPECT_FALSE(*after_it);
  large.taken(150);
  settle();
  EXPECT_EQ(*after_it, Wait::Held);
  EXPECT_EQ(budget_->held(), 160u);
}

TEST_F(AnswerBudgetTest, RoomPastTheTotalComesFromClientsThatTookNothingForASecond) {
  make(300, 200);
  test_support::LogCapture log;
  ConnectionAnswers& quiet = connection("192.0.2.10");
  ConnectionAnswers& busy = connection("192.0.2.11");
  ConnectionAnswers& asking = connection("192.0.2.12");
  ASSERT_TRUE(quiet.try_hold_whole(150));
  now_ += 500ms;
  ASSERT_TRUE(busy.try_hold_whole(100));
  EXPECT_FALSE(asking.try_hold_whole(100)) << "nobody has been quiet for a second yet";

  now_ += 700ms;
  busy.taken(10);  // its client takes its answer: it keeps its room
  EXPECT_TRUE(asking.try_hold_whole(100));
  settle();
  EXPECT_EQ(shed_, (std::map<std::string, int>{{"192.0.2.10", 1}}));
  const auto messages = log.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Ending answers to 192.0.2.10"), std::string::npos) << messages[0];

  // The shed connection's room is on its way back: it is not asked for twice.
  EXPECT_TRUE(asking.try_hold_whole(50));
  EXPECT_FALSE(asking.try_hold_whole(200)) << "past what comes back, and past its share";
  settle();
  EXPECT_EQ(shed_["192.0.2.10"], 1);
}

TEST_F(AnswerBudgetTest, TheQuietestConnectionGivesItsRoomBackFirst) {
  make(400, 400);
  // Made first and holding most, but its client took last.
  ConnectionAnswers& later = connection("192.0.2.20");
  ConnectionAnswers& earliest = connection("192.0.2.21");
  ConnectionAnswers& asking = connection("192.0.2.22");
  ASSERT_TRUE(earliest.try_hold_whole(120));
  earliest.taken(20);
  now_ += 300ms;
  ASSERT_TRUE(later.try_hold_whole(200));
  now_ += 1500ms;
  // Both quiet; ending either's answers makes room for 150 beside the other's.
  EXPECT_TRUE(asking.try_hold_whole(150));
  settle();
  EXPECT_EQ(shed_, (std::map<std::string, int>{{"192.0.2.21", 1}}));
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

// "/big" asked once over `protocol`, to the end of its answer.
HttpResponse get_big(Protocol protocol, test_support::TestServer& server) {
  if (protocol == Protocol::Http1) {
    const auto answer =
        HttpClient({.timeout = kPatience}).send(HttpRequest::get(server.url("/big")));
    return answer ? *answer : HttpResponse{};
  }
  test_support::RawHttp2Client client(server.port());
  const std::int32_t stream = client.get("/big");
  client.pump(kPatience, stream);
  HttpResponse answer;
  answer.status = static_cast<unsigned>(client.result(stream).status);
  answer.body = client.result(stream).body;
  return answer;
}

class AnswerBudgetProtocols : public ::testing::TestWithParam<Protocol> {};

TEST_P(AnswerBudgetProtocols, AnAnswerLargerThanTheTotalIsSentWhenItIsAlone) {
  std::atomic<int> runs = 0;
  const ConnectionLimits limits{.answers_held = kBig / 4, .answers_held_per_connection = 1 << 20};
  test_support::TestServer server(big_answers(runs), 2, limits);
  const HttpResponse answer = get_big(GetParam(), server);
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body.size(), kBig);
}

TEST_P(AnswerBudgetProtocols, AnAnswerPastTheTotalWaitsForTheRoomOfAClientThatTakesNothing) {
  std::atomic<int> runs = 0;
  const ConnectionLimits limits{.answers_held = kBig + (kBig / 2),
                                .answers_held_per_connection = 1 << 20};
  test_support::TestServer server(big_answers(runs), 2, limits);
  test_support::RawHttp2Client quiet(server.port());
  const std::int32_t held = quiet.get("/big");
  quiet.withhold_window(held);
  ASSERT_TRUE(holds_in_time(quiet, [&] { return runs.load() == 1; }));

  // Its answer waits until the quiet client has taken nothing for a second, and then gets
  // that client's room.
  const HttpResponse answer = get_big(GetParam(), server);
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body.size(), kBig);
  quiet.pump(kPatience, held);
  EXPECT_TRUE(quiet.result(held).closed);
  EXPECT_NE(quiet.result(held).error_code, 0u) << "its stream was reset";
}

INSTANTIATE_TEST_SUITE_P(Protocols, AnswerBudgetProtocols,
                         ::testing::Values(Protocol::Http1, Protocol::Http2),
                         test_support::protocol_name);

TEST(AnswerBudgetServer, AClientThatTakesAtOnceGetsAllItsConcurrentWholeAnswersOnOneConnection) {
  std::atomic<int> runs = 0;
  const ConnectionLimits limits{.answers_held_per_connection = 1 << 20};
  test_support::TestServer server(big_answers(runs), 2, limits);
  test_support::RawHttp2Client client(server.port());
  std::vector<std::int32_t> streams;
  for (int i = 0; i < 20; ++i) streams.push_back(client.get("/big"));
  EXPECT_TRUE(holds_in_time(client, [&] {
    return std::ranges::all_of(streams, [&](std::int32_t id) { return client.result(id).closed; });
  }));
  for (const std::int32_t id : streams) {
    EXPECT_EQ(client.result(id).status, 200) << "stream " << id;
    EXPECT_EQ(client.result(id).body.size(), kBig) << "stream " << id;
  }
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

TEST(AnswerBudgetServer, AnAnswerPastItsConnectionsShareIsRefusedOnceItsClientTakesNothing) {
  std::atomic<int> runs = 0;
  const ConnectionLimits limits{.answers_held_per_connection = 512 << 10};
  test_support::TestServer server(big_answers(runs), 2, limits);
  test_support::RawHttp2Client client(server.port());
  // The first answer is held, the client takes its first window of it and no more; the
  // second does not fit beside it, and waits until the client has been quiet a second.
  const std::int32_t held = client.get("/big");
  client.withhold_window(held);
  const std::int32_t refused = client.get("/big");
  client.withhold_window(refused);
  client.pump(kPatience, refused);
  EXPECT_EQ(client.result(refused).status, 503);
  EXPECT_EQ(client.result(refused).body, kTooManyAnswers);
  EXPECT_FALSE(client.result(held).closed) << "the held answer waits for its client";
}

}  // namespace
}  // namespace tesmari::net
