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
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "net/http_client.hpp"
#include "net/router.hpp"
#include "support/log_capture.hpp"
#include "support/net_testing.hpp"
#include "support/raw_http2_client.hpp"
#include "support/slow_reader.hpp"
#include "support/test_server.hpp"

namespace tesmari::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::kPatience;
using test_support::Protocol;
using Clock = std::chrono::steady_clock;
using Wait = AnswerRoom::Wait;

// Connections to one budget on the test's clock, on an io_context run by hand.
class AnswerBudgetTest : public ::testing::Test {
 protected:
  struct Client {
    Client(std::string peer_label, const std::shared_ptr<AnswerBudget>& budget, PeerPlace place)
        : peer(std::move(peer_label)), answers(budget, peer, place) {}
    std::string peer;
    ConnectionAnswers answers;
  };

  void TearDown() override { reset(); }

  // Waits still in progress end, then the answers and connections go.
  void reset() {
    for (const OneShotEvent& gone : events_) gone.set();
    settle();
    rooms_.clear();
    clients_.clear();
    events_.clear();
    shed_.clear();
  }

  void make(std::size_t total, std::size_t per_connection,
            std::chrono::milliseconds wait_limit = kPatience) {
    budget_ =
        std::make_shared<AnswerBudget>(total, per_connection, wait_limit, [this] { return now_; });
  }
  // A connection of `peer`, one of the machine's own clients unless `place` says otherwise:
  // what tells local clients from remote peers has tests of its own.
  Client& client(const std::string& peer, PeerPlace place = PeerPlace::Local) {
    return clients_.emplace_back(peer, budget_, place);
  }
  // The room of a new answer of `client`; when it is ended, shed_ counts it under `label`
  // (by default its peer).
  AnswerRoom& room(Client& client, std::string label = {}) {
    if (label.empty()) label = client.peer;
    return rooms_.emplace_back(
        client.answers.open_answer(io_.get_executor(), [this, label] { ++shed_[label]; }));
  }
  OneShotEvent& event() { return events_.emplace_back(io_.get_executor()); }

  // Starts a wait of `room` for room for a whole answer of `bytes`; its outcome, once it has
  // one, is in the result.
  std::shared_ptr<std::optional<Wait>> wait(AnswerRoom& room, std::size_t bytes,
                                            std::optional<OneShotEvent> gone = std::nullopt) {
    auto outcome = std::make_shared<std::optional<Wait>>();
    const OneShotEvent until = gone ? *gone : event();
    asio::co_spawn(io_, room.hold_whole(bytes, until),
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
  // Runs the waits until `done`, for kPatience at most.
  template <typename Done>
  void run_until(Done done) {
    const auto given_up = Clock::now() + kPatience;
    while (!done() && Clock::now() < given_up) {
      io_.restart();
      io_.run_for(10ms);
    }
  }
  // Passes `time` on the test's clock in steps of `step`, calling `each_step` after each.
  template <typename EachStep>
  void pass(std::chrono::milliseconds time, std::chrono::milliseconds step, EachStep each_step) {
    for (auto passed = 0ms; passed < time; passed += step) {
      now_ += step;
      each_step();
    }
  }

  asio::io_context io_;
  Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1);
  std::shared_ptr<AnswerBudget> budget_;
  std::map<std::string, int> shed_;  // how often each label's answers were ended
  std::deque<OneShotEvent> events_;  // stable, for the references event() gives
  std::deque<Client> clients_;
  std::deque<AnswerRoom> rooms_;
};

// Whole answers larger than kSmallAnswer, which wait in turn.
constexpr std::size_t kLarge = 100 << 10;

TEST_F(AnswerBudgetTest, AConnectionHoldsOneAnswerOfAnySizeAndOthersOnlyWithinItsShare) {
  make(1000, 100);
  Client& answers = client("192.0.2.1");
  AnswerRoom& lone = room(answers);
  EXPECT_TRUE(lone.try_hold_whole(150)) << "a lone answer is never held back for its size";
  EXPECT_TRUE(answers.answers.full());
  EXPECT_FALSE(room(answers).try_hold_whole(10));
  lone.release(150);
  AnswerRoom& first = room(answers);
  EXPECT_TRUE(first.try_hold_whole(60));
  EXPECT_TRUE(room(answers).try_hold_whole(40));
  EXPECT_FALSE(room(answers).try_hold_whole(1));
  first.hold(30);
  EXPECT_EQ(budget_->held(), 130u);
  rooms_.clear();
  EXPECT_EQ(budget_->held(), 0u) << "an answer that ends gives back what it held";
  EXPECT_TRUE(shed_.empty());
}

TEST_F(AnswerBudgetTest, AnAnswerAloneInTheServerIsHeldPastTheTotalAndOthersWaitForIt) {
  make(100, 1000);
  AnswerRoom& lone = room(client("192.0.2.1"));
  AnswerRoom& other = room(client("192.0.2.2"));
  EXPECT_TRUE(lone.try_hold_whole(150));
  EXPECT_FALSE(other.try_hold_whole(10));
  const auto waited = wait(other, 10);
  EXPECT_FALSE(*waited);
  lone.release(40);
  settle();
  EXPECT_FALSE(*waited) << "110 of the lone answer still count";
  lone.release(20);
  settle();
  EXPECT_EQ(*waited, Wait::Held);
  EXPECT_EQ(budget_->held(), 100u);
}

// A whole answer waits for room no longer than the wait limit, on the budget's clock, even
// when nothing in its way moves: answers whose clients take them in time keep their room.
TEST_F(AnswerBudgetTest, AWaitForRoomEndsAtTheWaitLimit) {
  test_support::LogCapture log(log::Level::Warn);
  make(100, 1000, 60s);
  AnswerRoom& held = room(client("192.0.2.1"));
  ASSERT_TRUE(held.try_hold_whole(100));
  const auto waited = wait(room(client("192.0.2.2")), 10);
  // Its client takes 20 bytes a second of what it was sent before: it would keep its room
  // 5 s, far within the wait limit, so nobody takes it back.
  const auto taking = [&] { held.delivered(10); };
  pass(59'500ms, 500ms, taking);
  io_.restart();
  io_.run_for(600ms);  // the waiter's looks
  EXPECT_FALSE(*waited) << "refused before the wait limit";
  pass(500ms, 500ms, taking);
  run_until([&] { return waited->has_value(); });
  EXPECT_EQ(*waited, Wait::Refused);
  EXPECT_TRUE(shed_.empty());
  const auto warnings = log.messages();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("192.0.2.2"), std::string::npos) << warnings[0];
}

// Answers of one connection wait in the order they came; a small one that fits passes them.
TEST_F(AnswerBudgetTest, AConnectionsAnswersWaitInTheOrderTheyCameForItsClientToTake) {
  make(10000 * kLarge, 100 * kLarge);
  Client& answers = client("192.0.2.1");
  AnswerRoom& held = room(answers);
  ASSERT_TRUE(held.try_hold_whole(80 * kLarge));
  const auto first = wait(room(answers), 50 * kLarge);
  const auto second = wait(room(answers), 10 * kLarge);
  EXPECT_FALSE(*second) << "it would fit, but waits behind the first";
  EXPECT_FALSE(room(answers).try_hold_whole(5 * kLarge)) << "a newcomer waits behind them too";
  AnswerRoom& small = room(answers);
  EXPECT_TRUE(small.try_hold_whole(kSmallAnswer)) << "a small one that fits passes them";
  small.release(kSmallAnswer);

  held.release(30 * kLarge);  // 50 held: the first fits, the second not beside it
  settle();
  EXPECT_EQ(*first, Wait::Held);
  EXPECT_FALSE(*second);
  held.release(10 * kLarge);
  settle();
  EXPECT_EQ(*second, Wait::Held);
  EXPECT_EQ(budget_->held(), 100 * kLarge);

  OneShotEvent& gone = event();
  const auto abandoned = wait(room(answers), 50 * kLarge, gone);
  gone.set();
  settle();
  EXPECT_EQ(*abandoned, Wait::Gone);
  EXPECT_EQ(budget_->held(), 100 * kLarge) << "an answer whose client went holds nothing";
}

TEST_F(AnswerBudgetTest, ConnectionsWaitingForRoomInTheTotalAreServedInTurnBeforeNewcomers) {
  make(300 * kLarge, 300 * kLarge);
  Client& holder = client("192.0.2.1");
  AnswerRoom& holding = room(holder);
  AnswerRoom& large = room(client("192.0.2.2"));
  AnswerRoom& small = room(client("192.0.2.3"));
  ASSERT_TRUE(holding.try_hold_whole(200 * kLarge));
  const auto large_waited = wait(large, 150 * kLarge);
  EXPECT_FALSE(small.try_hold_whole(50 * kLarge)) << "it would fit, but another answer waits";
  const auto small_waited = wait(small, 50 * kLarge);

  holding.release(60 * kLarge);  // 140 held: room for the large answer, not for the small one
  settle();
  EXPECT_EQ(*large_waited, Wait::Held);
  EXPECT_FALSE(*small_waited);

  // A wait that ends without its room passes its turn on.
  OneShotEvent& gone = event();
  const auto left = wait(room(client("192.0.2.4")), 100 * kLarge, gone);
  const auto after_it = wait(room(holder), 10 * kLarge);
  holding.release(40 * kLarge);  // 250 held: room for the small answer only
  settle();
  EXPECT_EQ(*small_waited, Wait::Held);
  EXPECT_FALSE(*after_it);
  gone.set();
  settle();
  EXPECT_EQ(*left, Wait::Gone);
  EXPECT_FALSE(*after_it);
  large.release(150 * kLarge);
  settle();
  EXPECT_EQ(*after_it, Wait::Held);
  EXPECT_EQ(budget_->held(), 160 * kLarge);
}

TEST_F(AnswerBudgetTest, RoomPastTheTotalComesFromAnswersThatTookNothingForASecond) {
  make(300, 200);
  test_support::LogCapture log;
  AnswerRoom& quiet = room(client("192.0.2.10"));
  AnswerRoom& busy = room(client("192.0.2.11"));
  Client& asking = client("192.0.2.12");
  ASSERT_TRUE(quiet.try_hold_whole(150));
  now_ += 500ms;
  ASSERT_TRUE(busy.try_hold_whole(100));
  EXPECT_FALSE(room(asking).try_hold_whole(100)) << "nobody has been quiet for a second yet";

  now_ += 700ms;
  busy.release(10);  // its client takes its answer: it keeps its room
  busy.delivered(10);
  EXPECT_TRUE(room(asking).try_hold_whole(100));
  settle();
  EXPECT_EQ(shed_, (std::map<std::string, int>{{"192.0.2.10", 1}}));
  const auto messages = log.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Ending an answer to 192.0.2.10"), std::string::npos) << messages[0];

  // The ended answer's room is on its way back: it is not asked for twice.
  EXPECT_TRUE(room(asking).try_hold_whole(50));
  EXPECT_FALSE(room(asking).try_hold_whole(200)) << "past what comes back, and past its share";
  settle();
  EXPECT_EQ(shed_["192.0.2.10"], 1);
}

TEST_F(AnswerBudgetTest, TheQuietestAnswerGivesItsRoomBackFirst) {
  make(400, 400);
  // Made first and holding most, but its client took last.
  AnswerRoom& later = room(client("192.0.2.20"));
  AnswerRoom& earliest = room(client("192.0.2.21"));
  ASSERT_TRUE(earliest.try_hold_whole(120));
  earliest.release(20);
  earliest.delivered(20);
  now_ += 300ms;
  ASSERT_TRUE(later.try_hold_whole(200));
  now_ += 1500ms;
  // Both quiet; ending either's answer makes room for 150 beside the other's.
  EXPECT_TRUE(room(client("192.0.2.22")).try_hold_whole(150));
  settle();
  EXPECT_EQ(shed_, (std::map<std::string, int>{{"192.0.2.21", 1}}));
}

// Local clients keep half of the room, which remote peers never hold: remote peers share
// the other half, and a local client may use all of it. Each case holds answers of clients
// that take theirs fast or have stalled, judged two seconds later, then asks for more.
TEST_F(AnswerBudgetTest, LocalClientsKeepHalfTheRoomWhichRemotePeersNeverHold) {
  enum class Pace { Fast, Stalled };
  struct Holding {
    PeerPlace place;
    std::size_t bytes;
    Pace pace;
  };
  struct Case {
    std::string_view what;
    std::vector<Holding> holding;
    PeerPlace asking;
    std::size_t bytes;
    bool fits;
    std::map<std::string, int> ended;  // by the index of the holding answer
  };
  constexpr PeerPlace kLocal = PeerPlace::Local;
  constexpr PeerPlace kRemote = PeerPlace::Remote;
  const std::vector<Case> cases = {
      {"remote peers stop at half the total",
       {{kRemote, 500, Pace::Fast}},
       kRemote,
       100,
       false,
       {}},
      {"a local client may use the rest", {{kRemote, 500, Pace::Fast}}, kLocal, 500, true, {}},
      {"a remote peer takes no room back from a local client",
       {{kLocal, 700, Pace::Stalled}},
       kRemote,
       400,
       false,
       {}},
      {"a local client takes it back from a stalled local one",
       {{kLocal, 700, Pace::Stalled}},
       kLocal,
       400,
       true,
       {{"0", 1}}},
      {"a remote peer takes it back from a stalled remote one",
       {{kRemote, 300, Pace::Stalled}, {kRemote, 200, Pace::Fast}},
       kRemote,
       100,
       true,
       {{"0", 1}}},
      {"a remote answer alone among remote peers goes past their half, within the total",
       {{kLocal, 100, Pace::Fast}},
       kRemote,
       600,
       true,
       {}},
      {"room past the half comes back to a local client from a remote answer however fast",
       {{kRemote, 800, Pace::Fast}},
       kLocal,
       300,
       true,
       {{"0", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make(1000, 1000);
    std::vector<AnswerRoom*> holding;
    for (std::size_t i = 0; i < c.holding.size(); ++i) {
      const Holding& h = c.holding[i];
      holding.push_back(&room(client(std::to_string(i), h.place)));
      ASSERT_TRUE(holding.back()->try_hold_whole(h.bytes));
    }
    pass(2s, 250ms, [&] {
      for (std::size_t i = 0; i < c.holding.size(); ++i) {
        if (c.holding[i].pace == Pace::Fast) holding[i]->delivered(100);
      }
    });
    EXPECT_EQ(room(client("asking", c.asking)).try_hold_whole(c.bytes), c.fits);
    settle();
    EXPECT_EQ(shed_, c.ended);
    reset();
  }
}

// A remote peer's answer takes room back from remote peers' answers only, even when a local
// client's answer would give it back first (it stalled longer): the remote one is ended.
TEST_F(AnswerBudgetTest, ARemotePeersAnswerTakesRoomBackFromRemotePeersOnly) {
  make(1000, 1000);  // remote peers: 500
  ASSERT_TRUE(room(client("local", PeerPlace::Local)).try_hold_whole(400));
  pass(1s, 250ms, [] {});
  ASSERT_TRUE(room(client("remote", PeerPlace::Remote)).try_hold_whole(300));
  pass(2s, 250ms, [] {});  // both stalled, the local one a second longer
  EXPECT_TRUE(room(client("asking", PeerPlace::Remote)).try_hold_whole(250));
  settle();
  EXPECT_EQ(shed_, (std::map<std::string, int>{{"remote", 1}}));
}

// Each answer is judged by what its client takes: one taken a byte a second would keep its
// room for hours and gives it back at once, the slowest first and no more than the asker
// needs; one whose client takes what it holds within the wait limit keeps it; and nobody
// gives room back unless together they make enough.
TEST_F(AnswerBudgetTest, AnAnswerTakenAByteASecondGivesItsRoomBackAtOnce) {
  test_support::LogCapture log(log::Level::Warn);
  make(60'000, 60'000);
  AnswerRoom& trickle = room(client("192.0.2.1"));  // a byte a second
  AnswerRoom& stalled = room(client("192.0.2.2"));  // nothing
  AnswerRoom& steady = room(client("192.0.2.3"));   // 2,000 bytes a second: 10 s
  for (AnswerRoom* held : {&trickle, &stalled, &steady}) ASSERT_TRUE(held->try_hold_whole(20'000));
  int step = 0;
  pass(3s, 250ms, [&] {
    if (++step % 4 == 0) trickle.delivered(1);
    steady.delivered(500);
  });
  Client& asking = client("192.0.2.4");
  EXPECT_FALSE(room(asking).try_hold_whole(50'000)) << "the long holders make only 40,000";
  settle();
  EXPECT_TRUE(shed_.empty());

  EXPECT_TRUE(room(asking).try_hold_whole(20'000));
  settle();
  EXPECT_EQ(shed_, (std::map<std::string, int>{{"192.0.2.2", 1}})) << "the stalled one first";
  EXPECT_TRUE(room(asking).try_hold_whole(20'000));
  settle();
  EXPECT_EQ(shed_, (std::map<std::string, int>{{"192.0.2.1", 1}, {"192.0.2.2", 1}}));
  EXPECT_FALSE(room(client("192.0.2.5")).try_hold_whole(20'000)) << "the steady one keeps it";
  settle();
  EXPECT_EQ(shed_.count("192.0.2.3"), 0u);
  const auto warnings = log.messages();
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[1].find("Ending an answer to 192.0.2.1: its client took 1 bytes a second"),
            std::string::npos)
      << warnings[1];
}

// A peer whose answers are ended is warned of once a second at most, with a count of those
// ended since: a peer that keeps asking for answers it never takes fills no log.
TEST_F(AnswerBudgetTest, APeerWhoseAnswersAreEndedIsWarnedOfOnceASecond) {
  test_support::LogCapture log(log::Level::Warn);
  make(300, 300);
  Client& stalling = client("192.0.2.1");
  Client& asking = client("192.0.2.2");
  // Two of its answers stall and are ended at once, then a third.
  for (const std::size_t answers : {2, 1}) {
    for (std::size_t i = 0; i < answers; ++i) ASSERT_TRUE(room(stalling).try_hold_whole(100));
    now_ += 1500ms;
    EXPECT_TRUE(room(asking).try_hold_whole(300));
    rooms_.pop_back();  // the asker's answer goes at once
  }
  settle();
  EXPECT_EQ(shed_["192.0.2.1"], 3);
  const auto warnings = log.messages();
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].find("more of its answers"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("(1 more of its answers were ended since the last such warning)"),
            std::string::npos)
      << warnings[1];
}

// A connection's answers are judged apart: one whose client takes it fast does not shield a
// stalled one beside it.
TEST_F(AnswerBudgetTest, AStalledAnswerIsNotShieldedByAFastOneOfItsConnection) {
  make(1000, 1000);
  Client& both = client("192.0.2.1");
  AnswerRoom& fast = room(both, "fast");
  AnswerRoom& stalled = room(both, "stalled");
  ASSERT_TRUE(fast.try_hold_whole(500));
  ASSERT_TRUE(stalled.try_hold_whole(400));
  // The fast one is a stream refilled as its client takes it: it holds 500 all along.
  pass(2s, 250ms, [&] {
    fast.release(400);
    fast.delivered(400);
    fast.hold(400);
  });
  EXPECT_TRUE(room(client("192.0.2.2")).try_hold_whole(200));
  settle();
  EXPECT_EQ(shed_, (std::map<std::string, int>{{"stalled", 1}}));
}

// The WARNs of answers ended or refused are logged with the budget free for others: a log
// that waits (a slow terminal, a full disk) holds no answer of another connection back.
TEST_F(AnswerBudgetTest, ItsWarningsAreLoggedWithTheBudgetFree) {
  // Asks the budget how much it holds from another thread while each WARN is logged.
  class Probe : public log::Subscriber {
   public:
    explicit Probe(std::shared_ptr<AnswerBudget> budget) : budget_(std::move(budget)) {}
    bool enabled(log::Level level, std::string_view) const noexcept override {
      return level >= log::Level::Warn;
    }
    void on_event(log::Level, std::string_view, std::string_view) noexcept override {
      // A thread of its own, left to end once the budget is free should it not be now.
      std::packaged_task<void()> ask([budget = budget_] { budget->held(); });
      const std::future<void> asked = ask.get_future();
      std::thread(std::move(ask)).detach();
      if (asked.wait_for(kPatience) == std::future_status::ready) ++free_;
      ++events_;
    }
    int events_ = 0;
    int free_ = 0;

   private:
    std::shared_ptr<AnswerBudget> budget_;
  };
  make(100, 100, 60s);
  Probe probe(budget_);
  log::testing::ScopedSubscriber scope(probe);
  ASSERT_TRUE(room(client("192.0.2.1")).try_hold_whole(100));
  AnswerRoom& granted = room(client("192.0.2.2"));
  const auto waited = wait(granted, 100);
  now_ += 2s;  // the holder has stalled: it is ended for the waiter
  run_until([&] { return waited->has_value(); });
  EXPECT_EQ(*waited, Wait::Held);
  const auto refusal = wait(room(client("192.0.2.3")), 100);
  now_ += 61s;
  granted.delivered(100);  // its client takes it in a second: it keeps its room
  run_until([&] { return refusal->has_value(); });
  EXPECT_EQ(*refusal, Wait::Refused);
  EXPECT_EQ(probe.events_, 2);
  EXPECT_EQ(probe.free_, probe.events_);
}

// The server's side: "/big" answers `kBig` bytes built whole and counts its runs; "/larger"
// answers `kLarger` bytes, more than a socket on this machine's loopback takes at once;
// "/small" answers a few bytes built whole, and "/streamed" a few chunks.
constexpr std::size_t kBig = 300 << 10;
constexpr std::size_t kLarger = 4 << 20;

Handler big_answers(std::atomic<int>& runs) {
  Router router;
  router.route("GET", "/big", [&runs](Request&) -> asio::awaitable<Response> {
    ++runs;
    co_return text_response(200, std::string(kBig, 'a'));
  });
  router.route("GET", "/larger", [](Request&) -> asio::awaitable<Response> {
    co_return text_response(200, std::string(kLarger, 'a'));
  });
  router.route("GET", "/small", [](Request&) -> asio::awaitable<Response> {
    co_return text_response(200, "small");
  });
  router.route("GET", "/streamed", [](Request&) -> asio::awaitable<Response> {
    co_return stream_response(200, {},
                              make_body_stream([sent = 0]() mutable -> asio::awaitable<BodyPull> {
                                if (sent == 3) co_return std::optional<std::string>();
                                ++sent;
                                co_return std::optional<std::string>("chunk\n");
                              }));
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

// The bytes of a GET of `path` over `protocol` as the first request of a connection; over
// HTTP/2 its client opens every window as far as it goes, so that only the socket holds the
// answer back.
std::string request_bytes(Protocol protocol, std::string_view path) {
  if (protocol == Protocol::Http1) {
    return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", path);
  }
  const auto frame = [](std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                        const std::string& payload) {
    std::string out;
    for (const int shift : {16, 8, 0}) out += static_cast<char>((payload.size() >> shift) & 0xff);
    out += static_cast<char>(type);
    out += static_cast<char>(flags);
    for (const int shift : {24, 16, 8, 0}) out += static_cast<char>((stream >> shift) & 0xff);
    return out + payload;
  };
  const auto word = [](std::uint32_t value) {
    std::string out;
    for (const int shift : {24, 16, 8, 0}) out += static_cast<char>((value >> shift) & 0xff);
    return out;
  };
  // Each field a literal without indexing, its name and value shorter than 127 bytes.
  std::string fields;
  for (const auto& [name, value] : {std::pair<std::string_view, std::string_view>{":method", "GET"},
                                    {":scheme", "http"},
                                    {":authority", "127.0.0.1"},
                                    {":path", path}}) {
    fields += '\0';
    fields += static_cast<char>(name.size());
    fields += name;
    fields += static_cast<char>(value.size());
    fields += value;
  }
  constexpr std::uint32_t kLargestWindow = 0x7fffffff;
  const std::string initial_window = std::string("\0\x04", 2) + word(kLargestWindow);
  return "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(0x4, 0, 0, initial_window) +
         frame(0x8, 0, 0, word(kLargestWindow - 65535)) + frame(0x1, 0x5, 1, fields);
}

// Whether the answer in `received` (to request_bytes) is whole: its body is `body` bytes.
bool whole_answer(Protocol protocol, std::string_view received, std::size_t body) {
  if (protocol == Protocol::Http1) {
    const std::size_t head = received.find("\r\n\r\n");
    return head != std::string_view::npos && received.size() - head - 4 == body;
  }
  std::size_t data = 0;
  for (std::size_t at = 0; at + 9 <= received.size();) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(received[at + i]); };
    const std::size_t length = (std::size_t{byte(0)} << 16) | (byte(1) << 8) | byte(2);
    const std::uint32_t stream =
        ((byte(5) & 0x7fu) << 24) | (byte(6) << 16) | (byte(7) << 8) | byte(8);
    if (at + 9 + length > received.size()) break;
    if (stream == 1 && byte(3) == 0x0) {
      data += length;
      if (byte(4) & 0x1) return data == body;
    }
    at += 9 + length;
  }
  return false;
}

// A client that takes its answer steadily but slowly (13 KB/s through a small receive
// buffer: the server's socket is full, and its writes wait for minutes) keeps the room of
// its answer when another answer needs it: what it takes counts as it reads, so it is judged
// to finish within the wait limit (ten minutes here), and the other answer waits for it.
TEST_P(AnswerBudgetProtocols, ASlowButSteadyReaderKeepsItsRoom) {
  std::atomic<int> runs = 0;
  const ConnectionLimits limits{.send_timeout = 600s,
                                .answers_held = kBig + 1024,
                                .answers_held_per_connection = kLarger};
  test_support::TestServer server(big_answers(runs), 2, limits);
  const auto whole = [protocol = GetParam()](std::string_view received) {
    return whole_answer(protocol, received, kLarger);
  };
  test_support::SlowReader reader(server.port(), request_bytes(GetParam(), "/larger"));
  reader.read(2s, 13'000);  // the server's socket is full by now
  auto other = std::async(std::launch::async, [&] {
    return HttpClient({.timeout = 60s}).send(HttpRequest::get(server.url("/big")));
  });
  reader.read(4s, 13'000);  // meanwhile the other answer needs the room
  EXPECT_FALSE(reader.closed()) << "the reader's answer was ended";
  reader.read(kPatience, 10'000'000, whole);  // then it takes the rest at once
  EXPECT_TRUE(whole(reader.received())) << reader.received().size() << " bytes";
  const auto answer = other.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  EXPECT_EQ(answer->body.size(), kBig);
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

// Over HTTP/2 a whole answer that waits for room holds no other stream of its connection
// back: a small answer that fits passes it, and a streamed one goes on. Here a remote peer's
// answer waits for the room of a local client's, which it can never take.
TEST(AnswerBudgetServer, AnHttp2AnswerThatWaitsHoldsNoOtherStreamOfItsConnectionBack) {
  std::atomic<int> runs = 0;
  const ConnectionLimits limits{.answers_held = kBig + kBig / 2,
                                .answers_held_per_connection = 1 << 20};
  test_support::TestServer server(big_answers(runs), 2, limits);
  test_support::RawHttp2Client local(server.port());
  const std::int32_t held = local.get("/big");
  local.withhold_window(held);
  ASSERT_TRUE(holds_in_time(local, [&] { return runs.load() == 1; }));

  test_support::RawHttp2Client remote(server.port(), "127.0.0.2");
  const std::int32_t waiting = remote.get("/big");
  ASSERT_TRUE(holds_in_time(remote, [&] { return runs.load() == 2; }));
  const std::int32_t small = remote.get("/small");
  const std::int32_t streamed = remote.get("/streamed");
  EXPECT_TRUE(holds_in_time(
      remote, [&] { return remote.result(small).closed && remote.result(streamed).closed; }));
  EXPECT_EQ(remote.result(small).body, "small");
  EXPECT_EQ(remote.result(streamed).body, "chunk\nchunk\nchunk\n");
  EXPECT_EQ(remote.result(waiting).status, 0) << "the large answer still waits";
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
