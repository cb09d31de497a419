// The budget of request bodies held at once: room taken as bytes may come, room taken back
// from the bodies that progress least, waits in turn in which a body that fits goes first,
// a way out for bodies that wait on each other, and the server that holds its connections'
// bodies to it over HTTP/1.1 and HTTP/2.
#include "net/body_budget.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "net/router.hpp"
#include "support/asio_helpers.hpp"
#include "support/async_test.hpp"
#include "support/log_capture.hpp"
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
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMebibyte = std::size_t{1} << 20;

// A take run as a task of its own; `done` once it has returned.
struct Taking {
  std::optional<std::expected<std::size_t, BodyRoom::NoRoom>> outcome;
  bool done() const { return outcome.has_value(); }
};

// A budget on a clock the test moves, and bodies on connections of their own. Bodies are of
// the machine's own clients unless a test says otherwise: above the floor, the rules are the
// same for all.
class BudgetTest : public ::testing::Test {
 protected:
  // `total` bytes in all, `share` a connection; bodies are let in up to `total - share`.
  void make(std::size_t total, std::size_t share, std::chrono::milliseconds wait = kPatience) {
    budget_ = std::make_shared<BodyBudget>(total, share, wait, [this] { return now_; });
  }

  struct Body {
    std::unique_ptr<ConnectionBodyBudget> connection;
    BodyRoom room;
    bool ended = false;
  };
  // A body on a new connection from `peer` (or on `same`'s), which holds at most `most`.
  std::unique_ptr<Body> body(std::uint64_t most, std::string peer = "192.0.2.1",
                             Body* same = nullptr, BodyLength length = BodyLength::Declared,
                             PeerPlace place = PeerPlace::Local) {
    auto made = std::make_unique<Body>();
    if (!same) made->connection = std::make_unique<ConnectionBodyBudget>(budget_, peer, place);
    ConnectionBodyBudget& connection = same ? *same->connection : *made->connection;
    made->room =
        connection.open_body(io_.get_executor(), [body = made.get()] { body->ended = true; });
    made->room.begin(most, length);
    return made;
  }
  // A remote peer's body on a new connection.
  std::unique_ptr<Body> remote(std::uint64_t most, std::string peer = "198.51.100.1") {
    return body(most, std::move(peer), nullptr, BodyLength::Declared, PeerPlace::Remote);
  }

  // A take of `bytes` more by `room` as a task of its own. What it writes to lives as long
  // as the context that runs it: a wait that never ends fails the test, and goes with it.
  Taking& start_take(BodyRoom& room, std::size_t bytes) {
    Taking& taking = takes_.emplace_back();
    asio::co_spawn(
        io_,
        [&room, bytes, &taking, gone = never_]() -> asio::awaitable<void> {
          taking.outcome = co_await room.take(bytes, gone);
        },
        asio::detached);
    return taking;
  }

  // Runs what the budget posted (wakes, ends) and the tasks that resume with them.
  void settle() {
    io_.restart();
    io_.poll();
  }

  // Runs the context until `taking` is done or kPatience has passed; whether it is done.
  bool run_until_done(const Taking& taking) {
    io_.restart();
    for (const auto given_up = Clock::now() + kPatience;
         !taking.done() && Clock::now() < given_up;) {
      io_.run_for(10ms);
    }
    return taking.done();
  }

  void pass(Clock::duration time) { now_ += time; }

  // Passes `time` in ticks of 250 ms, in each of which every body of `senders` brings what
  // its rate (bytes a second) brings in a tick.
  void send_for(Clock::duration time, const std::vector<std::pair<Body*, double>>& senders) {
    for (Clock::duration passed{}; passed < time; passed += 250ms) {
      pass(250ms);
      for (const auto& [sender, rate] : senders) {
        sender->room.note_arrived(static_cast<std::size_t>(rate / 4));
      }
    }
  }

  std::deque<Taking> takes_;  // outlives the context, whose tasks write to it
  asio::io_context io_;
  const OneShotEvent never_{io_.get_executor()};
  Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1);
  std::shared_ptr<BodyBudget> budget_;
};

TEST_F(BudgetTest, RoomIsTakenAsBytesMayComeAndABodyThatFitsGoesPastOneThatWaits) {
  make(200, 100);  // 100 let in, 100 kept
  auto first = body(1000);
  EXPECT_EQ(first->room.take_at_once(80), 80u);
  EXPECT_EQ(budget_->held(), 80u) << "what the body may send, not what it announced";

  auto large = body(1000);
  Taking& waiting = start_take(large->room, 40);
  settle();
  EXPECT_FALSE(waiting.done()) << "40 more do not fit the 100 let in";

  auto small = body(1000);
  EXPECT_EQ(small->room.take_at_once(10), 10u) << "a body that fits goes past the waiter";

  // A whole body holds its size only: the room it was given past that comes back.
  first->room.note_arrived(30);
  first->room.complete(30);
  settle();
  ASSERT_TRUE(waiting.done());
  EXPECT_EQ(*waiting.outcome, 40u);
  EXPECT_EQ(budget_->held(), 80u);
  EXPECT_FALSE(first->ended || large->ended || small->ended);
}

TEST_F(BudgetTest, TakesRoomBackFromTheBodiesThatWouldKeepItLongestAndOnlyAsItMust) {
  make(200 * kMebibyte, 100 * kMebibyte, 30s);
  test_support::LogCapture log;
  // Bodies free to send for two seconds: one sent nothing, one trickled, one kept up
  // 15 MiB a second (it would be whole in 15 s). Together they hold all that is let in.
  auto stalled = body(256 * kMebibyte, "192.0.2.10");
  auto slow = body(256 * kMebibyte, "192.0.2.11");
  auto sane = body(256 * kMebibyte, "192.0.2.12");
  ASSERT_GT(stalled->room.take_at_once(30 * kMebibyte), 0u);
  ASSERT_GT(slow->room.take_at_once(30 * kMebibyte), 0u);
  ASSERT_GT(sane->room.take_at_once(40 * kMebibyte), 0u);
  send_for(2s, {{slow.get(), 240}, {sane.get(), 15.0 * kMebibyte}});

  // A newcomer's room comes from the stalled body, which is enough.
  auto first = body(256 * kMebibyte);
  EXPECT_EQ(first->room.take_at_once(30 * kMebibyte), 0u) << "not free without ending another";
  Taking& first_take = start_take(first->room, 30 * kMebibyte);
  settle();
  ASSERT_TRUE(first_take.done());
  EXPECT_EQ(*first_take.outcome, 30 * kMebibyte);
  EXPECT_TRUE(stalled->ended);
  EXPECT_TRUE(stalled->room.ended());
  EXPECT_FALSE(slow->ended);

  // Then from the slow one.
  auto second = body(256 * kMebibyte);
  Taking& second_take = start_take(second->room, 30 * kMebibyte);
  settle();
  ASSERT_TRUE(second_take.done());
  EXPECT_TRUE(slow->ended);

  // A body that would be whole well within the wait limit is never ended: the next waits,
  // and what is free goes to it rather than ending another for the whole step.
  auto third = body(256 * kMebibyte);
  Taking& third_take = start_take(third->room, 30 * kMebibyte);
  settle();
  EXPECT_FALSE(third_take.done());
  EXPECT_FALSE(sane->ended);
  second = nullptr;
  settle();
  ASSERT_TRUE(third_take.done());
  EXPECT_EQ(*third_take.outcome, 30 * kMebibyte);
  auto fourth = body(256 * kMebibyte);
  EXPECT_EQ(fourth->room.take_at_once(30 * kMebibyte), 0u);
  sane->room.complete(30 * kMebibyte);
  EXPECT_EQ(fourth->room.take_at_once(30 * kMebibyte), 10 * kMebibyte);

  std::vector<std::string> warnings;
  for (const auto& event : log.events()) {
    if (event.level == log::Level::Warn) warnings.push_back(event.message);
  }
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("192.0.2.10"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("192.0.2.11"), std::string::npos) << warnings[1];
}

// Whether a body that holds all that is let in gives it back to a newcomer: once it has
// been free to send for a whole second, when it would keep it longer than the wait limit
// (what it still needs over the rate it brings; for ever when it stalled).
TEST_F(BudgetTest, ABodyGivesRoomBackWhenItWouldKeepItLongerThanTheWaitLimit) {
  struct Case {
    const char* what;
    double rate;                 // bytes a second, while it sends
    Clock::duration sends_for;   // then it stops
    Clock::duration judged_for;  // free to send
    std::uint64_t to_go;         // of a body of a known length
    BodyLength length;
    bool ended;
  };
  constexpr double kKibibyte = 1024;
  const Case cases[] = {
      {"stalled", 0, 2s, 2s, 100 * kMebibyte, BodyLength::Declared, true},
      {"stalled, free to send for half a second", 0, 500ms, 500ms, 100 * kMebibyte,
       BodyLength::Declared, false},
      // At 8 MiB/s it would be whole in seconds, but nothing came for 750 ms.
      {"stalled after a fast start", 8.0 * kMebibyte, 1250ms, 2s, 40 * kMebibyte,
       BodyLength::Declared, true},
      {"512 KiB/s, 100 MiB to go", 512 * kKibibyte, 2s, 2s, 100 * kMebibyte, BodyLength::Declared,
       true},
      {"1.2 MiB/s, 150 MiB to go", 1.2 * kMebibyte, 2s, 2s, 150 * kMebibyte, BodyLength::Declared,
       true},
      {"512 KiB/s, 2 MiB to go", 512 * kKibibyte, 2s, 2s, 2 * kMebibyte, BodyLength::Declared,
       false},
      {"30 MiB/s, 200 MiB to go", 30.0 * kMebibyte, 2s, 2s, 200 * kMebibyte, BodyLength::Declared,
       false},
      // Taken to have as much to come as it brought: 4 MiB, in two seconds.
      {"unknown length, 2 MiB/s", 2.0 * kMebibyte, 2s, 2s, 0, BodyLength::Unknown, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make(200 * kMebibyte, 200 * kMebibyte, 30s);  // 100 MiB let in
    const auto brought =
        static_cast<std::uint64_t>(c.rate * std::chrono::duration<double>(c.sends_for).count());
    auto holder = body(c.length == BodyLength::Declared ? brought + c.to_go : 200 * kMebibyte,
                       "192.0.2.40", nullptr, c.length);
    ASSERT_EQ(holder->room.take_at_once(100 * kMebibyte), 100 * kMebibyte);
    send_for(c.sends_for, {{holder.get(), c.rate}});
    send_for(c.judged_for - c.sends_for, {});
    auto newcomer = body(256 * kMebibyte);
    Taking& taking = start_take(newcomer->room, 10 * kMebibyte);
    settle();
    EXPECT_EQ(holder->ended, c.ended);
    EXPECT_EQ(taking.done(), c.ended);
    holder = nullptr;
    settle();
    EXPECT_TRUE(taking.done());
  }
}

// Each body is judged by what it brings itself: a fast one on its connection shields no
// stalled sibling.
TEST_F(BudgetTest, AStalledBodyBesideAFastOneOnItsConnectionGivesItsRoomBack) {
  make(200 * kMebibyte, 100 * kMebibyte, 30s);
  auto sibling = body(40 * kMebibyte, "192.0.2.30");
  auto fast = body(60 * kMebibyte, "", sibling.get());
  auto elsewhere = body(100 * kMebibyte, "192.0.2.31");
  ASSERT_EQ(sibling->room.take_at_once(30 * kMebibyte), 30 * kMebibyte);
  ASSERT_EQ(fast->room.take_at_once(40 * kMebibyte), 40 * kMebibyte);
  ASSERT_EQ(elsewhere->room.take_at_once(30 * kMebibyte), 30 * kMebibyte);
  send_for(2s, {{fast.get(), 15.0 * kMebibyte}, {elsewhere.get(), 10.0 * kMebibyte}});

  auto first = body(256 * kMebibyte);
  Taking& first_take = start_take(first->room, 20 * kMebibyte);
  settle();
  ASSERT_TRUE(first_take.done());
  EXPECT_TRUE(sibling->ended);
  EXPECT_FALSE(fast->ended);
  EXPECT_FALSE(elsewhere->ended);
}

// Of bodies that stalled, the one quiet longest gives its room back first.
TEST_F(BudgetTest, StalledBodiesGiveRoomBackTheLongestQuietFirst) {
  make(200 * kMebibyte, 200 * kMebibyte, 30s);  // 100 MiB let in
  auto quiet_longer = body(256 * kMebibyte, "192.0.2.50");
  auto quiet_shorter = body(256 * kMebibyte, "192.0.2.51");
  ASSERT_EQ(quiet_longer->room.take_at_once(50 * kMebibyte), 50 * kMebibyte);
  ASSERT_EQ(quiet_shorter->room.take_at_once(50 * kMebibyte), 50 * kMebibyte);
  send_for(2s, {{quiet_shorter.get(), 10.0 * kMebibyte}});
  pass(1s);
  auto newcomer = body(256 * kMebibyte);
  Taking& taking = start_take(newcomer->room, 10 * kMebibyte);
  settle();
  EXPECT_TRUE(taking.done());
  EXPECT_TRUE(quiet_longer->ended);
  EXPECT_FALSE(quiet_shorter->ended);
}

// When less is free than a body asks for, what is free is handed over once it is worth it
// (a first window's worth), and held back while less.
TEST_F(BudgetTest, WhatIsFreeIsHandedOverOnceItIsAFirstWindowsWorth) {
  struct Case {
    std::size_t free;
    std::size_t handed_over;
  };
  const Case cases[] = {
      {100 << 10, 100 << 10},
      {BodyBudget::kFirstWindow, BodyBudget::kFirstWindow},
      {BodyBudget::kFirstWindow - 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free);
    make(200 * kMebibyte, 200 * kMebibyte, 30s);  // 100 MiB let in
    auto holder = body(256 * kMebibyte);
    ASSERT_EQ(holder->room.take_at_once(100 * kMebibyte - c.free), 100 * kMebibyte - c.free);
    auto asker = body(256 * kMebibyte);
    EXPECT_EQ(asker->room.take_at_once(kMebibyte), c.handed_over);
  }
}

// The bodies that may give room back are judged again once a judgement is a quarter of a
// second old: a body that would finish soon and then stalls is found.
TEST_F(BudgetTest, AJudgementOfTheBodiesIsUsedForAQuarterOfASecond) {
  make(200 * kMebibyte, 200 * kMebibyte, 30s);  // 100 MiB let in
  auto holder = body(256 * kMebibyte, "192.0.2.40");
  ASSERT_EQ(holder->room.take_at_once(100 * kMebibyte), 100 * kMebibyte);
  send_for(2s, {{holder.get(), 40.0 * kMebibyte}});  // 4 s to go
  pass(400ms);
  auto first = body(256 * kMebibyte);
  Taking& first_take = start_take(first->room, 10 * kMebibyte);
  settle();
  EXPECT_FALSE(first_take.done()) << "quiet for 400 ms, it is not stalled yet";
  pass(300ms);
  auto second = body(256 * kMebibyte);
  Taking& second_take = start_take(second->room, 10 * kMebibyte);
  settle();
  EXPECT_TRUE(second_take.done());
  EXPECT_TRUE(holder->ended);
}

// A body that would keep its room long gives it back only to one that would keep room half
// as long: bodies alike never end each other, a newcomer may end them.
TEST_F(BudgetTest, ALongHolderGivesRoomBackOnlyToOneThatWouldKeepItFarLessLong) {
  make(200 * kMebibyte, 200 * kMebibyte, 30s);         // 100 MiB let in
  auto longer = body(200 * kMebibyte, "192.0.2.50");   // about 165 s still
  auto shorter = body(150 * kMebibyte, "192.0.2.51");  // about 123 s still
  ASSERT_EQ(longer->room.take_at_once(50 * kMebibyte), 50 * kMebibyte);
  ASSERT_EQ(shorter->room.take_at_once(50 * kMebibyte), 50 * kMebibyte);
  send_for(2s, {{longer.get(), 1.2 * kMebibyte}, {shorter.get(), 1.2 * kMebibyte}});

  Taking& shorter_take = start_take(shorter->room, 10 * kMebibyte);
  settle();
  EXPECT_FALSE(shorter_take.done());
  EXPECT_FALSE(longer->ended);

  auto newcomer = body(256 * kMebibyte);
  Taking& newcomer_take = start_take(newcomer->room, 10 * kMebibyte);
  settle();
  ASSERT_TRUE(newcomer_take.done());
  EXPECT_TRUE(longer->ended) << "the longest holder goes first";
  EXPECT_FALSE(shorter->ended) << "it alone makes enough";
  EXPECT_TRUE(shorter_take.done()) << "what it freed beyond the newcomer's step goes to the waiter";
}

TEST_F(BudgetTest, RoomIsTakenBackOnlyWhereAndWhenItMakesEnough) {
  make(400 * kMebibyte, 100 * kMebibyte, 30s);  // 300 let in
  auto stalled = body(256 * kMebibyte, "192.0.2.20");
  ASSERT_GT(stalled->room.take_at_once(30 * kMebibyte), 0u);
  std::vector<std::unique_ptr<Body>> sane;
  for (int i = 0; i < 3; ++i) {
    sane.push_back(body(256 * kMebibyte, fmt::format("192.0.2.{}", 21 + i)));
    ASSERT_GT(sane.back()->room.take_at_once(i == 0 ? 100 * kMebibyte : 85 * kMebibyte), 0u);
  }
  send_for(2s, {{sane[0].get(), 40.0 * kMebibyte},
                {sane[1].get(), 40.0 * kMebibyte},
                {sane[2].get(), 40.0 * kMebibyte}});

  // A sane body's connection has no room for a second body: the stalled body of another
  // connection holds more than it lacks, but giving it back would not help this one.
  auto neighbour = body(256 * kMebibyte, "", sane[0].get());
  Taking& on_the_share = start_take(neighbour->room, 20 * kMebibyte);
  // A newcomer lacks 40 MiB of what is let in, and the stalled body holds 30.
  auto newcomer = body(256 * kMebibyte);
  Taking& in_total = start_take(newcomer->room, 40 * kMebibyte);
  settle();
  EXPECT_FALSE(on_the_share.done());
  EXPECT_FALSE(in_total.done());
  EXPECT_FALSE(stalled->ended) << "nobody's request ends for nothing";
  for (const auto& body : sane) EXPECT_FALSE(body->ended);
  sane.clear();
  settle();
  EXPECT_TRUE(on_the_share.done());
  EXPECT_TRUE(in_total.done());
}

// Waiters get room nearest to whole first, whatever the order they came in.
TEST_F(BudgetTest, WaitersGetRoomNearestToWholeFirst) {
  make(105 * kMebibyte, 5 * kMebibyte, 30s);  // 100 MiB let in, 5 kept
  std::vector<std::unique_ptr<Body>> holders;
  for (int i = 0; i < 20; ++i) {
    holders.push_back(body(256 * kMebibyte, fmt::format("192.0.2.{}", 100 + i)));
    ASSERT_EQ(holders.back()->room.take_at_once(5 * kMebibyte), 5 * kMebibyte);
  }
  std::vector<std::unique_ptr<Body>> waiters;
  std::vector<Taking*> takes;
  for (const std::uint64_t need : {30, 10, 20}) {
    waiters.push_back(body(need * kMebibyte, fmt::format("192.0.2.{}", 60 + need)));
    takes.push_back(&start_take(waiters.back()->room, 5 * kMebibyte));
  }
  settle();
  for (const Taking* take : takes) EXPECT_FALSE(take->done());
  // Each body given back makes room for one step: to the 10, the 20, then the 30 MiB body.
  const std::vector<std::size_t> turns = {1, 2, 0};
  for (std::size_t given_back = 1; given_back <= turns.size(); ++given_back) {
    holders.pop_back();
    settle();
    for (std::size_t waiter = 0; waiter < takes.size(); ++waiter) {
      const auto served_so_far = std::span(turns).first(given_back);
      const bool served = std::ranges::find(served_so_far, waiter) != served_so_far.end();
      EXPECT_EQ(takes[waiter]->done(), served) << "waiter " << waiter << ", " << given_back;
    }
  }
}

// The kept room is promised to a body whose whole need fits what is left of it and that
// would finish within the wait limit, and to no more bodies than it holds; a body too young
// to be judged is promised no more than its window.
TEST_F(BudgetTest, TheKeptRoomIsForBodiesThatFinishSoonAndIsPromisedOnce) {
  constexpr std::size_t kWindow = BodyBudget::kFirstWindow;
  make(200 * kMebibyte, 200 * kMebibyte, 30s);      // 100 MiB let in, 100 kept
  auto slow = body(190 * kMebibyte, "192.0.2.70");  // at 1.2 MiB/s: 156 s to go
  // At 4 MiB/s: 25 s to go; all it still needs is what is left of the kept room once a
  // young body took its window.
  auto quick = body(110 * kMebibyte - kWindow, "192.0.2.71");
  ASSERT_EQ(slow->room.take_at_once(90 * kMebibyte), 90 * kMebibyte);
  ASSERT_EQ(quick->room.take_at_once(10 * kMebibyte), 10 * kMebibyte);
  send_for(2s, {{slow.get(), 1.2 * kMebibyte}, {quick.get(), 4.0 * kMebibyte}});
  EXPECT_EQ(slow->room.take_at_once(10 * kMebibyte), 0u) << "it would keep the kept room long";

  auto young = body(60 * kMebibyte, "192.0.2.72");
  EXPECT_EQ(young->room.take_at_once(10 * kMebibyte), 0u) << "more than its window";
  EXPECT_EQ(young->room.take_at_once(kWindow), kWindow);
  EXPECT_EQ(quick->room.take_at_once(10 * kMebibyte), 10 * kMebibyte) << "promised all it needs";
  auto late = body(60 * kMebibyte, "192.0.2.73");
  EXPECT_EQ(late->room.take_at_once(kWindow), 0u) << "the rest is promised to the quick body";
  EXPECT_EQ(quick->room.take_at_once(90 * kMebibyte - kWindow), 90 * kMebibyte - kWindow);
  EXPECT_EQ(budget_->held(), 200 * kMebibyte);
}

// Remote peers together hold, and are promised, at most half of the room, and share it under
// the same rules: let in up to their half less its kept room, then only bodies that can
// finish there, whose promises count. Whatever they hold, the machine's own clients find the
// rest: outside the server's kept room, and the kept room for bodies that can finish.
TEST_F(BudgetTest, RemotePeersHoldAtMostHalfTheRoomAndLocalClientsFindTheRest) {
  // Remote peers: 200 MiB, 100 let in, 100 kept; the server: 250 MiB let in, 150 kept.
  make(400 * kMebibyte, 150 * kMebibyte, 30s);
  auto quick = remote(140 * kMebibyte, "198.51.100.1");  // at 10 MiB/s: 12 s to go
  auto slow = remote(256 * kMebibyte, "198.51.100.2");
  ASSERT_EQ(quick->room.take_at_once(40 * kMebibyte), 40 * kMebibyte);
  EXPECT_EQ(slow->room.take_at_once(100 * kMebibyte), 60 * kMebibyte)
      << "what is let in to remote peers";
  send_for(2s, {{quick.get(), 10.0 * kMebibyte}, {slow.get(), 1.0 * kMebibyte}});
  EXPECT_EQ(quick->room.take_at_once(50 * kMebibyte), 50 * kMebibyte)
      << "the kept room of their half, to a body that finishes there: all it needs promised";
  auto third = remote(60 * kMebibyte, "198.51.100.3");
  EXPECT_EQ(third->room.take_at_once(BodyBudget::kFirstWindow), 0u)
      << "their half is held and promised";

  auto local = body(256 * kMebibyte, "192.0.2.1");
  EXPECT_EQ(local->room.take_at_once(150 * kMebibyte), 50 * kMebibyte)
      << "the total less remote peers' half and the kept room";
  auto young = body(256 * kMebibyte, "192.0.2.2");
  EXPECT_EQ(young->room.take_at_once(BodyBudget::kFirstWindow), BodyBudget::kFirstWindow)
      << "the server's kept room, as a young body's window";
}

// Whatever remote peers do, the machine's own clients find the room of their half: a remote
// peer never takes room back from a local client (though that alone would make room), and
// a local client's wait is served before a remote peer's, nearer to whole though the remote
// one is.
TEST_F(BudgetTest, ARemotePeerNeverTakesALocalClientsRoomNorGoesBeforeIt) {
  make(400 * kMebibyte, 150 * kMebibyte, 30s);  // as above
  auto quick_remote = remote(150 * kMebibyte, "198.51.100.1");
  ASSERT_EQ(quick_remote->room.take_at_once(100 * kMebibyte), 100 * kMebibyte);
  auto stalled_local = body(256 * kMebibyte, "192.0.2.1");
  ASSERT_EQ(stalled_local->room.take_at_once(150 * kMebibyte), 150 * kMebibyte);
  send_for(2s, {{quick_remote.get(), 40.0 * kMebibyte}});
  auto remote_newcomer = remote(256 * kMebibyte, "198.51.100.2");
  Taking& remote_take = start_take(remote_newcomer->room, 10 * kMebibyte);
  settle();
  EXPECT_FALSE(remote_take.done());
  EXPECT_FALSE(stalled_local->ended) << "a remote peer took a local client's room";
  auto local_newcomer = body(256 * kMebibyte, "192.0.2.2");
  Taking& local_take = start_take(local_newcomer->room, 10 * kMebibyte);
  settle();
  EXPECT_TRUE(local_take.done());
  EXPECT_TRUE(stalled_local->ended);
  EXPECT_FALSE(quick_remote->ended);

  // Nor where its own part has room and only the server's total lacks it.
  make(400 * kMebibyte, 150 * kMebibyte, 30s);
  auto stalled_first = body(256 * kMebibyte, "192.0.2.1");
  ASSERT_EQ(stalled_first->room.take_at_once(150 * kMebibyte), 150 * kMebibyte);
  auto stalled_second = body(256 * kMebibyte, "192.0.2.2");
  ASSERT_EQ(stalled_second->room.take_at_once(100 * kMebibyte), 100 * kMebibyte);
  send_for(2s, {});
  auto remote_asker = remote(256 * kMebibyte, "198.51.100.4");
  Taking& remote_ask = start_take(remote_asker->room, 10 * kMebibyte);
  settle();
  EXPECT_FALSE(remote_ask.done());
  EXPECT_FALSE(stalled_first->ended || stalled_second->ended)
      << "a remote peer took a local client's room";
  auto local_asker = body(256 * kMebibyte, "192.0.2.3");
  Taking& local_ask = start_take(local_asker->room, 10 * kMebibyte);
  settle();
  EXPECT_TRUE(local_ask.done());
  EXPECT_TRUE(stalled_first->ended || stalled_second->ended);

  // Local bodies whole and awaiting their answers hold all that is let in.
  make(400 * kMebibyte, 150 * kMebibyte, 30s);
  std::vector<std::unique_ptr<Body>> answered;
  for (const std::size_t size : {120 * kMebibyte, 120 * kMebibyte, 10 * kMebibyte}) {
    answered.push_back(body(size, fmt::format("192.0.2.{}", 10 + answered.size())));
    ASSERT_EQ(answered.back()->room.take_at_once(size), size);
    answered.back()->room.note_arrived(size);
    answered.back()->room.complete(size);
  }
  auto near = remote(10 * kMebibyte, "198.51.100.3");
  Taking& near_take = start_take(near->room, 10 * kMebibyte);
  auto far = body(60 * kMebibyte, "192.0.2.3");
  Taking& far_take = start_take(far->room, 10 * kMebibyte);
  settle();
  EXPECT_FALSE(near_take.done());
  EXPECT_FALSE(far_take.done());
  answered.pop_back();  // room for one of them
  settle();
  EXPECT_TRUE(far_take.done());
  EXPECT_FALSE(near_take.done());
}

// Bodies that wait on each other, none of them sending, never pass a bound: the waiters that
// need the most give up their waits (refused, as at their end, their room given back) until
// that makes room for the one that needs the least, and it goes on.
TEST_F(BudgetTest, BodiesThatWaitOnEachOtherGiveWayToTheOneNeedingLeast) {
  make(200 * kMebibyte, 100 * kMebibyte, 30s);  // remote peers: 100 MiB, 50 let in
  std::vector<std::unique_ptr<Body>> bodies;
  std::vector<Taking*> takes;
  constexpr std::size_t kEach = 25 * kMebibyte / 2;
  for (const std::size_t need : {30, 10, 20, 25}) {
    bodies.push_back(remote(kEach + need * kMebibyte, fmt::format("198.51.100.{}", need)));
    ASSERT_EQ(bodies.back()->room.take_at_once(kEach), kEach);
    bodies.back()->room.note_arrived(kEach);
  }
  for (auto& body : bodies) takes.push_back(&start_take(body->room, 5 * kMebibyte));
  settle();
  EXPECT_EQ(takes[0]->outcome, std::unexpected(BodyRoom::NoRoom::Busy)) << "it needs the most";
  EXPECT_EQ(takes[1]->outcome, 5 * kMebibyte) << "it needs the least";
  EXPECT_EQ(takes[2]->outcome, 5 * kMebibyte) << "what the refused body held";
  EXPECT_EQ(takes[3]->outcome, 5 * kMebibyte / 2) << "what is left";
  EXPECT_LE(budget_->held(), 50 * kMebibyte);
}

// What a body was promised of the kept room is room that taking it back frees: a body
// promised all the kept room that then stalls gives it back to a body that would finish
// there, though what it holds would make room for that one neither in the admitted room nor
// in the kept room.
TEST_F(BudgetTest, ABodyPromisedTheKeptRoomGivesThePromiseBack) {
  make(200 * kMebibyte, 200 * kMebibyte, 30s);        // 100 MiB let in, 100 kept
  auto holder = body(150 * kMebibyte, "192.0.2.60");  // at 20 MiB/s: 5 s to go
  ASSERT_EQ(holder->room.take_at_once(100 * kMebibyte), 100 * kMebibyte);
  // It starts in the kept room as a young body does, a window at a time, at 5 MiB/s; once
  // judged it would be whole in 20 s, and is promised all it still needs: the rest of the
  // kept room.
  auto promised = body(100 * kMebibyte, "192.0.2.61");
  std::uint64_t brought = 0;
  for (Clock::duration passed{}; passed < 1500ms; passed += 10ms) {
    pass(10ms);
    holder->room.note_arrived(200 << 10);
    const auto bytes = std::min<std::uint64_t>(promised->room.given() - brought, 50 << 10);
    promised->room.note_arrived(bytes);
    brought += bytes;
    promised->room.take_step();
  }
  auto young = body(60 * kMebibyte, "192.0.2.62");
  ASSERT_EQ(young->room.take_at_once(BodyBudget::kFirstWindow), 0u) << "all is held or promised";
  send_for(1s, {{holder.get(), 20.0 * kMebibyte}});  // and it stalls

  Taking& taking = start_take(holder->room, 10 * kMebibyte);
  settle();
  ASSERT_TRUE(taking.done());
  EXPECT_EQ(*taking.outcome, 10 * kMebibyte);
  EXPECT_TRUE(promised->ended);
}

// A rate that falls cannot keep a body under the line. A body that brings what it still
// needs over 15 s each moment, at a rate that falls with it, would never be whole: once
// judged to finish within the wait limit, it keeps its room for the time since and what it
// still needs, and passes the wait limit about 20 s later. And a body is judged by the lower of
// its rate over the last second and its average since it began.
TEST_F(BudgetTest, AFallingRateDoesNotKeepABodyUnderTheLine) {
  make(200 * kMebibyte, 200 * kMebibyte, 30s);  // 100 MiB let in
  auto falling = body(100 * kMebibyte, "192.0.2.20");
  ASSERT_EQ(falling->room.take_at_once(100 * kMebibyte), 100 * kMebibyte);
  std::uint64_t brought = 0;
  const auto fall_for = [&](Clock::duration time) {
    for (Clock::duration passed{}; passed < time; passed += 250ms) {
      pass(250ms);
      const auto bytes =
          static_cast<std::uint64_t>(static_cast<double>(100 * kMebibyte - brought) * 0.25 / 15);
      falling->room.note_arrived(bytes);
      brought += bytes;
    }
  };
  fall_for(10s);
  auto early = body(256 * kMebibyte, "192.0.2.21");
  Taking& early_take = start_take(early->room, 10 * kMebibyte);
  settle();
  EXPECT_FALSE(early_take.done());
  EXPECT_FALSE(falling->ended) << "ended while under the line";
  fall_for(15s);
  auto late = body(256 * kMebibyte, "192.0.2.22");
  Taking& late_take = start_take(late->room, 10 * kMebibyte);
  settle();
  EXPECT_TRUE(late_take.done());
  EXPECT_TRUE(early_take.done());
  EXPECT_TRUE(falling->ended);

  // 50 KiB/s for 9 s, then 8 MiB/s: 13 s to go at its last second's rate, 2 minutes at its
  // average.
  make(200 * kMebibyte, 200 * kMebibyte, 30s);
  auto sprinter = body(110 * kMebibyte, "192.0.2.23");
  ASSERT_EQ(sprinter->room.take_at_once(100 * kMebibyte), 100 * kMebibyte);
  send_for(9s, {{sprinter.get(), 50.0 * 1024}});
  send_for(1s, {{sprinter.get(), 8.0 * kMebibyte}});
  auto newcomer = body(256 * kMebibyte, "192.0.2.24");
  Taking& newcomer_take = start_take(newcomer->room, 10 * kMebibyte);
  settle();
  EXPECT_TRUE(newcomer_take.done());
  EXPECT_TRUE(sprinter->ended);
}

// Every wait ends by the clock, its end fixed when it began: whatever moves meanwhile (a body
// in its way that moves a few bytes at a time and would be whole soon at that rate, small
// chats beside it), it ends at the wait limit, for the machine's own client as for a remote
// peer, with a WARN that names its peer; and at once when its client leaves.
TEST_F(BudgetTest, AWaitEndsAtItsEndWhateverMovesMeanwhile) {
  using Outcome = std::expected<std::size_t, BodyRoom::NoRoom>;
  constexpr auto kLimit = 2s;
  for (const PeerPlace place : {PeerPlace::Local, PeerPlace::Remote}) {
    SCOPED_TRACE(place == PeerPlace::Local ? "local" : "remote");
    test_support::LogCapture log(log::Level::Warn);
    make(200 * kMebibyte, 100 * kMebibyte, kLimit);
    const auto of_its_place = [&](std::uint64_t most, std::string peer) {
      return body(most, std::move(peer), nullptr, BodyLength::Declared, place);
    };
    // Of what its place lets in, a body waiting whole for a model holds all but a mover's
    // body, which is in its way: 150 bytes at 3 bytes every quarter of a second.
    const std::size_t room = place == PeerPlace::Local ? 100 * kMebibyte : 50 * kMebibyte;
    auto mover = of_its_place(150, "192.0.2.7");
    ASSERT_EQ(mover->room.take_at_once(150), 150u);
    auto queued = of_its_place(room - 150, "192.0.2.9");
    ASSERT_EQ(queued->room.take_at_once(room - 150), room - 150);
    queued->room.note_arrived(room - 150);
    queued->room.complete(room - 150);
    send_for(1s, {{mover.get(), 12}});

    auto upload = of_its_place(100 * kMebibyte, "192.0.2.5");
    Taking& waiting = start_take(upload->room, kMebibyte);
    const Clock::time_point began = now_;
    io_.restart();
    for (int tick = 0; !waiting.done() && now_ - began < kLimit + 1s; ++tick) {
      io_.run_for(2ms);
      pass(10ms);
      if (tick % 25 == 0) mover->room.note_arrived(3);
      const auto chat = of_its_place(300, "192.0.2.200");
      ASSERT_EQ(chat->room.take_at_once(300), 300u);
      chat->room.note_arrived(300);
      chat->room.complete(300);
    }
    ASSERT_TRUE(waiting.done()) << "the wait outlived its end";
    EXPECT_EQ(*waiting.outcome, Outcome(std::unexpected(BodyRoom::NoRoom::Busy)));
    EXPECT_GE(now_ - began, kLimit) << "it ended before its end";
    EXPECT_LT(now_ - began, kLimit + BodyLedger::kRecheck + 50ms);
    const auto warnings = log.messages();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("Refusing a request from 192.0.2.5"), std::string::npos)
        << warnings[0];
    EXPECT_FALSE(mover->ended) << "nobody is ended for nothing";
  }

  make(200, 100, kPatience);
  auto holder = body(1000);
  ASSERT_EQ(holder->room.take_at_once(100), 100u);
  auto leaving = body(1000);
  const auto started = Clock::now();
  const auto left = test_support::run_awaitable(io_, [&]() -> asio::awaitable<Outcome> {
    const OneShotEvent gone(co_await asio::this_coro::executor);
    asio::co_spawn(
        co_await asio::this_coro::executor,
        // The event goes in as a parameter: a lambda's captures die with the closure,
        // before its coroutine has run.
        [](OneShotEvent event) -> asio::awaitable<void> {
          co_await yield();
          event.set();
        }(gone),
        asio::detached);
    co_return co_await leaving->room.take(10, gone);
  }());
  EXPECT_EQ(left, std::unexpected(BodyRoom::NoRoom::ClientLeft));
  EXPECT_LT(Clock::now() - started, kPatience);
  EXPECT_EQ(budget_->held(), 100u) << "a failed wait takes nothing";
}

// A body is promised the kept room only when every bound can hold all it still needs, its
// connection's share too: one whose share cannot is not let in (so another connection's young
// body still finds the kept room), and nobody elsewhere is ended to make kept room for it.
TEST_F(BudgetTest, ABodyWhoseShareCannotHoldItsNeedIsNotLetIntoTheKeptRoom) {
  make(200 * kMebibyte, 100 * kMebibyte, 30s);  // 100 MiB let in, 100 kept, 100 a connection
  auto stalled = body(256 * kMebibyte, "192.0.2.1");
  auto first = body(40 * kMebibyte, "192.0.2.2");
  auto quick = body(90 * kMebibyte, "", first.get());  // at 4 MiB/s: 21 s to go
  ASSERT_EQ(stalled->room.take_at_once(50 * kMebibyte), 50 * kMebibyte);
  ASSERT_EQ(first->room.take_at_once(40 * kMebibyte), 40 * kMebibyte);
  first->room.note_arrived(40 * kMebibyte);
  first->room.complete(40 * kMebibyte);  // whole, and held until answered
  ASSERT_EQ(quick->room.take_at_once(10 * kMebibyte), 10 * kMebibyte);
  send_for(2s, {{quick.get(), 4.0 * kMebibyte}});
  EXPECT_EQ(quick->room.take_at_once(80 * kMebibyte), 0u)
      << "its connection holds 50 MiB: 80 more do not fit its share";
  auto young = body(60 * kMebibyte, "192.0.2.3");
  EXPECT_EQ(young->room.take_at_once(BodyBudget::kFirstWindow), BodyBudget::kFirstWindow)
      << "the kept room was promised to a body that cannot finish there";

  Taking& waiting = start_take(quick->room, 80 * kMebibyte);
  settle();
  EXPECT_FALSE(waiting.done());
  EXPECT_FALSE(stalled->ended) << "ended for room that its connection's share would not let in";
}

// A young body takes its steps from the kept room as its window grows, one larger than what
// is left of the window it was promised included.
TEST_F(BudgetTest, AYoungBodyTakesItsGrowingStepsFromTheKeptRoom) {
  make(200 * kMebibyte, 200 * kMebibyte, 30s);  // 100 MiB let in
  auto holder = body(256 * kMebibyte, "192.0.2.1");
  ASSERT_EQ(holder->room.take_at_once(100 * kMebibyte), 100 * kMebibyte);
  auto young = body(60 * kMebibyte, "192.0.2.2");
  std::uint64_t brought = 0;
  for (int step = 0; step < 6; ++step) {
    const BodyRoom::Step taken = young->room.take_step();
    EXPECT_EQ(taken.taken, taken.asked) << "step " << step;
    // It sends three quarters of what it may, so that part of its window is left unfilled.
    pass(1ms);
    const std::uint64_t bytes = (young->room.given() - brought) * 3 / 4;
    young->room.note_arrived(bytes);
    brought += bytes;
  }
  EXPECT_GT(young->room.given(), 4 * kMebibyte);
}

// A body that waits for room is judged all the same, on the wall clock, by what it brought
// since it first held room: one that brought much at once keeps its room while it waits for
// more; one that brought a little at once, announcing far more, and then waits would keep its
// room for minutes at that rate, and gives it back to a newcomer.
TEST_F(BudgetTest, ABodyThatWaitsIsJudgedByWhatItBroughtSinceItFirstHeldRoom) {
  struct Case {
    const char* what;
    std::uint64_t most;
    std::size_t brought;  // at once, then it waits
    bool ended;
  };
  const Case cases[] = {
      {"50 MiB at once, 206 MiB to go: 21 s at its average", 256 * kMebibyte, 50 * kMebibyte,
       false},
      {"4 MiB at once, 252 MiB to go: 5 minutes at its average", 256 * kMebibyte, 4 * kMebibyte,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make(200 * kMebibyte, 200 * kMebibyte, 30s);  // 100 MiB let in
    // Whole, and held until answered: with the waiting body, all that is let in.
    const std::size_t whole = 100 * kMebibyte - c.brought;
    auto answered = body(whole, "192.0.2.80");
    ASSERT_EQ(answered->room.take_at_once(whole), whole);
    answered->room.note_arrived(whole);
    answered->room.complete(whole);
    auto waiting = body(c.most, "192.0.2.81");
    ASSERT_EQ(waiting->room.take_at_once(c.brought), c.brought);
    waiting->room.note_arrived(c.brought);
    Taking& waiting_take = start_take(waiting->room, 10 * kMebibyte);
    settle();
    pass(5s);

    auto newcomer = body(256 * kMebibyte);
    Taking& newcomer_take = start_take(newcomer->room, 4 * kMebibyte);
    settle();
    EXPECT_EQ(waiting->ended, c.ended);
    EXPECT_EQ(newcomer_take.done(), c.ended);
    answered = nullptr;
    settle();
    EXPECT_TRUE(newcomer_take.done());
    EXPECT_TRUE(waiting_take.done());
  }
}

// A body's window starts at the first window and grows with what it brings: it quadruples
// with each step of a body that sends at once, up to the largest; a trickle keeps the first.
TEST_F(BudgetTest, ABodysWindowGrowsWithWhatItBrings) {
  make(std::size_t{1} << 30, 256 * kMebibyte);
  auto fast = body(256 * kMebibyte);
  std::vector<std::size_t> steps;
  for (int round = 0; round < 9; ++round) {
    const BodyRoom::Step step = fast->room.take_step();
    steps.push_back(step.asked);
    ASSERT_EQ(step.taken, step.asked);
    pass(1ms);
    fast->room.note_arrived(step.taken);
  }
  EXPECT_EQ(steps.front(), BodyBudget::kFirstWindow);
  for (std::size_t i = 1; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i], std::min(4 * steps[i - 1], BodyBudget::kLargestWindow)) << i;
  }

  auto trickle = body(64 * kMebibyte, "192.0.2.90");
  trickle->room.take_at_once(BodyBudget::kFirstWindow);  // an HTTP/2 stream's first window
  EXPECT_EQ(trickle->room.take_step().asked, 0u) << "it has all its window still to fill";
  std::uint64_t brought = 0;
  for (int tick = 0; tick < 40; ++tick) {  // 14 KB a second for 10 s
    pass(250ms);
    trickle->room.note_arrived(3500);
    brought += 3500;
    const std::uint64_t unfilled = trickle->room.given() - brought;
    if (const BodyRoom::Step step = trickle->room.take_step(); step.asked > 0) {
      EXPECT_LE(unfilled + step.asked, BodyBudget::kFirstWindow);
      EXPECT_EQ(step.taken, step.asked);
    }
  }
  EXPECT_LE(trickle->room.given() - brought, BodyBudget::kFirstWindow);

  // A window that grows looks for its next step on every read, before half of it is filled.
  auto quick = body(256 * kMebibyte, "192.0.2.91");
  ASSERT_EQ(quick->room.take_step().taken, BodyBudget::kFirstWindow);
  pass(1ms);
  quick->room.note_arrived(BodyBudget::kFirstWindow);
  ASSERT_EQ(quick->room.take_step().taken, 4 * BodyBudget::kFirstWindow);
  pass(1ms);
  quick->room.note_arrived(BodyBudget::kFirstWindow);  // a quarter of its window
  EXPECT_GT(quick->room.take_step().asked, 0u);
}

// A connection's bodies are served within its share in the order they came: a later one
// takes no room that an earlier one still needs, so that the first of them always finds room
// for all of it, and they never wait on each other.
TEST_F(BudgetTest, AConnectionsBodiesAreServedWithinItsShareInTheOrderTheyCame) {
  make(1000, 100);
  auto first = body(80);
  auto later = body(70, "", first.get());
  ASSERT_EQ(first->room.take_at_once(50), 50u);
  EXPECT_EQ(later->room.take_at_once(50), 0u) << "the first still needs 30 of the 50 left";
  EXPECT_EQ(later->room.take_at_once(20), 20u);
  first->room.note_arrived(50);
  later->room.note_arrived(20);
  EXPECT_EQ(first->room.take_at_once(30), 30u) << "all the first needs";
  Taking& later_take = start_take(later->room, 50);
  settle();
  EXPECT_FALSE(later_take.done());
  first->room.note_arrived(30);
  first->room.complete(80);
  first = nullptr;  // answered
  settle();
  ASSERT_TRUE(later_take.done());
  EXPECT_EQ(*later_take.outcome, 50u);
  EXPECT_FALSE(later->ended);
}

// What a connection's earlier bodies still need is kept for them within its share, and the
// bodies that wait behind them wait for it: they do not give up while those bring their bytes.
TEST_F(BudgetTest, BodiesWaitingBehindTheirConnectionsEarlierOnesWaitForThem) {
  make(1000, 100);
  auto first = body(90);
  auto second = body(60, "", first.get());
  auto third = body(60, "", first.get());
  ASSERT_EQ(first->room.take_at_once(10), 10u);
  first->room.note_arrived(10);
  Taking& second_take = start_take(second->room, 40);
  Taking& third_take = start_take(third->room, 40);
  io_.restart();
  for (int tick = 0; tick < 6; ++tick) {  // past two looks, before the first can be judged
    io_.run_for(2ms);
    pass(100ms);
  }
  EXPECT_FALSE(second_take.done());
  EXPECT_FALSE(third_take.done()) << "the first still brings what is kept for it";
  ASSERT_EQ(first->room.take_at_once(80), 80u);
  first->room.note_arrived(80);
  first->room.complete(90);
  first = nullptr;  // answered
  settle();
  ASSERT_TRUE(second_take.done());
  EXPECT_EQ(*second_take.outcome, 40u);
  ASSERT_TRUE(third_take.done());
  EXPECT_EQ(*third_take.outcome, 40u) << "what the second still needs is kept for it";
}

TEST_F(BudgetTest, ManyBodiesOfOneConnectionThatFillItsShareAllFinish) {
  // Together they need several times the connection's share, each of them most of it.
  make(1000, 100);
  struct Sender {
    std::unique_ptr<Body> body;
    std::uint64_t most;
    std::uint64_t arrived = 0;
    Taking* taking = nullptr;
  };
  std::vector<Sender> senders;
  for (const std::uint64_t most : {60, 90, 90, 90, 90, 90, 90, 90}) {
    senders.push_back(
        {body(most, "", senders.empty() ? nullptr : senders.front().body.get()), most});
  }
  std::size_t finished = 0;
  for (int round = 0; round < 2000 && finished < senders.size(); ++round) {
    for (Sender& sender : senders) {
      if (!sender.body->room || (sender.taking && !sender.taking->done())) continue;
      sender.taking = nullptr;
      // The client sends all it may; a whole body is answered at once.
      const std::uint64_t given = sender.body->room.given();
      sender.body->room.note_arrived(given - sender.arrived);
      sender.arrived = given;
      if (sender.arrived >= sender.most) {
        sender.body->room.complete(sender.most);
        sender.body->room = BodyRoom();
        ++finished;
      } else if (sender.body->room.take_at_once(10) == 0) {
        sender.taking = &start_take(sender.body->room, 10);
      }
      settle();
    }
  }
  EXPECT_EQ(finished, senders.size());
}

// The server's side. A body up to kBodyLimit is read and held until the handler answers:
// "/hold" holds it for a moment, "/hold?until-released" until the test releases it, and
// then streams its answer until the test finishes it; "/unread" waits for the release
// before it reads the body. Events are made on a context of their own: waiters resume on
// their own executors, so it never has to run.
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

Response refusal(const BodyError& error) {
  const std::uint16_t status = error.kind == BodyError::Kind::Busy      ? 503
                               : error.kind == BodyError::Kind::TooSlow ? 408
                                                                        : 400;
  return text_response(status, error.message);
}

Handler holding_service(Holder& holder) {
  Router router;
  router.route("POST", "/hold", [&holder](Request& request) -> asio::awaitable<Response> {
    auto body = co_await request.read_body(kBodyLimit);
    if (!body) co_return refusal(body.error());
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
        200, Headers(),
        make_body_stream([&holder, sent = 0]() mutable -> asio::awaitable<BodyPull> {
          if (++sent == 2) co_await wait_for(holder.finish);
          if (sent > 2) co_return std::optional<std::string>();
          co_return std::optional<std::string>("part " + std::to_string(sent) + "\n");
        }));
  });
  router.route("POST", "/unread", [&holder](Request& request) -> asio::awaitable<Response> {
    co_await wait_for(holder.release);
    auto body = co_await request.read_body(kBodyLimit);
    if (!body) co_return refusal(body.error());
    co_return text_response(200, std::to_string(body->size()));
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

// Reads until the server closes the connection; false after kPatience.
bool read_until_closed(asio::ip::tcp::socket& socket, std::string& received) {
  timeval patience{std::chrono::duration_cast<std::chrono::seconds>(kPatience).count(), 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  boost::system::error_code ec;
  char buffer[4096];
  while (!ec) received.append(buffer, socket.read_some(asio::buffer(buffer), ec));
  return ec == asio::error::eof || ec == asio::error::connection_reset;
}

// Whether the bytes a client sent on its loopback connection to `server_port` from
// `client_port` have all been read by the server: neither end's queue holds any
// (/proc/net/tcp).
bool loopback_queues_empty(std::uint16_t server_port, std::uint16_t client_port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  bool seen = false;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const auto port_of = [](const std::string& address) {
      return static_cast<std::uint16_t>(
          std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
    };
    const std::uint16_t local_port = port_of(local);
    const std::uint16_t remote_port = port_of(remote);
    if ((local_port == server_port && remote_port == client_port) ||
        (local_port == client_port && remote_port == server_port)) {
      seen = true;
      if (queues != "00000000:00000000") return false;
    }
  }
  return seen;
}

bool holds_in_time(const std::function<bool()>& condition) {
  const auto given_up = Clock::now() + kPatience;
  while (!condition() && Clock::now() < given_up) {
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// Room for two bodies, not three.
constexpr std::size_t kRoomForTwo = 2 * kBodySize + (kBodySize / 2);

TEST(BodyBudgetServer, StreamsSideBySideOnOneHttp2ConnectionTakeTurnsWithinItsShare) {
  Holder holder;
  const ConnectionLimits limits{.bodies_held_per_connection = kRoomForTwo};
  test_support::TestServer server(holding_service(holder), 2, limits);
  test_support::RawHttp2Client client(server.port());
  std::vector<std::int32_t> streams;
  for (int i = 0; i < 5; ++i) {
    streams.push_back(
        client.open("POST", "/hold", {{"content-length", std::to_string(kBodySize)}}));
    client.send_body(streams.back(), std::string(kBodySize, 'b'), true);
  }
  for (const std::int32_t id : streams) client.pump(kPatience, id);
  for (const std::int32_t id : streams) {
    EXPECT_EQ(client.result(id).status, 200) << "stream " << id;
    EXPECT_EQ(client.result(id).body, std::to_string(kBodySize)) << "stream " << id;
  }
  EXPECT_LE(holder.most_held.load(), 2);
}

TEST(BodyBudgetServer, HttpConnectionsSideBySideTakeTurnsWithinTheServersTotal) {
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

TEST(BodyBudgetServer, ABodyThatAnnouncesALotAndSendsLittleHoldsLittle) {
  Holder holder;
  // 2 MiB let in: the trickle's announced 4 MiB would take all of it were it reserved.
  const ConnectionLimits limits{.body_timeout = 500ms,
                                .bodies_held = 4 * kMebibyte,
                                .bodies_held_per_connection = 4 * kMebibyte};
  test_support::TestServer server(holding_service(holder), 2, limits);
  asio::io_context io;
  auto trickle = test_support::connect_to(io, server.port());
  asio::write(trickle, asio::buffer(fmt::format(
                           "POST /hold HTTP/1.1\r\nHost: t\r\nContent-Length: {}\r\n\r\nbbbb",
                           4 * kMebibyte - 4096)));
  const std::string answer =
      exchange_http1(server.port(), hold_request("/hold", "Connection: close\r\n", kMebibyte));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 200);
}

using test_support::Protocol;

class BodyRoomTakenBack : public ::testing::TestWithParam<Protocol> {};

// A remote peer's body that sent most of what remote peers may hold and then stopped keeps
// its room beside a body of the machine's own client, which has room of its own; it loses
// its room to another remote peer's newcomer once it has been quiet for long enough to
// judge: its request ends (408 and the connection closed over HTTP/1.1, its stream reset
// over HTTP/2), the newcomer is read.
TEST_P(BodyRoomTakenBack, FromABodyThatStalledWhenANewcomerNeedsIt) {
  Holder holder;
  test_support::LogCapture log(log::Level::Warn);
  // Remote peers hold 2 MiB at most.
  const ConnectionLimits limits{.bodies_held = 4 * kMebibyte,
                                .bodies_held_per_connection = 4 * kMebibyte};
  test_support::TestServer server(holding_service(holder), 2, limits);
  // Announced to fit what remote peers may hold, what an HTTP/2 stream costs included.
  const std::size_t announced = 2 * kMebibyte - (64 << 10);
  const std::string sent(3 * kMebibyte / 2, 'b');
  const auto newcomer = [&](std::string_view source) {
    asio::io_context io;
    auto socket = test_support::connect_to(io, server.port(), source);
    asio::write(socket, asio::buffer(hold_request("/hold", "Connection: close\r\n", kMebibyte)));
    std::string received;
    read_until_closed(socket, received);
    return received;
  };
  const auto answered = [&](std::string_view source) {
    const std::string answer = newcomer(source);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << source << ": " << answer.substr(0, 200);
  };

  if (GetParam() == Protocol::Http1) {
    asio::io_context io;
    auto stalled = test_support::connect_to(io, server.port(), "127.0.0.2");
    asio::write(stalled, asio::buffer(fmt::format(
                             "POST /hold HTTP/1.1\r\nHost: t\r\nContent-Length: {}\r\n\r\n{}",
                             announced, sent)));
    // The newcomers come once the server has read it all (it holds its room then).
    ASSERT_TRUE(holds_in_time(
        [&] { return loopback_queues_empty(server.port(), stalled.local_endpoint().port()); }));
    answered("127.0.0.1");
    EXPECT_TRUE(log.messages().empty()) << "a local client ended a body for room it had";
    answered("127.0.0.3");
    std::string received;
    EXPECT_TRUE(read_until_closed(stalled, received));
    EXPECT_TRUE(received.starts_with("HTTP/1.1 408 ")) << received;
  } else {
    test_support::RawHttp2Client client(server.port(), "127.0.0.2");
    const std::int32_t stalled =
        client.open("POST", "/hold", {{"content-length", std::to_string(announced)}});
    client.send_body(stalled, sent, false);
    // The newcomers come once the server has let it all in (it holds its room then).
    const auto given_up = Clock::now() + kPatience;
    while (client.unsent(stalled) > 0 && Clock::now() < given_up) client.pump(10ms);
    ASSERT_EQ(client.unsent(stalled), 0u);
    answered("127.0.0.1");
    EXPECT_TRUE(log.messages().empty()) << "a local client ended a body for room it had";
    auto answer = std::async(std::launch::async, [&] { return newcomer("127.0.0.3"); });
    client.pump(kPatience, stalled);
    EXPECT_TRUE(client.result(stalled).closed);
    EXPECT_EQ(client.result(stalled).status, 0) << "reset without an answer";
    EXPECT_EQ(client.result(stalled).error_code, NGHTTP2_CANCEL);
    EXPECT_TRUE(client.connection_open()) << "only the stream ends";
    const std::string received = answer.get();
    EXPECT_TRUE(received.starts_with("HTTP/1.1 200 ")) << received.substr(0, 200);
  }
  const auto warnings = log.messages();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("127.0.0.2"), std::string::npos) << warnings[0];
}

// The bytes an HTTP/2 stream may send unread are the room its first window takes, not a
// window of a MiB each that no budget counts.
TEST(BodyBudgetServer, AnHttp2StreamSendsNoMoreThanItsRoomBeforeItsBodyIsRead) {
  Holder holder;
  test_support::TestServer server(holding_service(holder), 2);
  test_support::RawHttp2Client client(server.port());
  std::vector<std::int32_t> streams;
  for (int i = 0; i < 20; ++i) {
    streams.push_back(
        client.open("POST", "/unread", {{"content-length", std::to_string(kMebibyte)}}));
    client.send_body(streams.back(), std::string(kMebibyte, 'b'), true);
  }
  client.pump(200ms);
  for (const std::int32_t id : streams) EXPECT_GE(client.unsent(id), kMebibyte - (64 << 10));
  holder.release.set();
  for (const std::int32_t id : streams) {
    client.pump(kPatience, id);
    EXPECT_EQ(client.result(id).status, 200) << "stream " << id;
    EXPECT_EQ(client.result(id).body, std::to_string(kMebibyte));
    // The window opened past the first is the room each step took: the body and no more.
    EXPECT_EQ(client.result(id).window_opened + BodyBudget::kFirstWindow, kMebibyte)
        << "stream " << id;
  }
}

// What an HTTP/2 stream costs, and the first window its client may fill without asking, are
// taken as it opens: a remote peer's streams past what remote peers may hold are refused
// (REFUSED_STREAM, which a client may ask again), never let in past the bound; the machine's
// own client's stream opens and is answered all the same.
TEST(BodyBudgetServer, RemoteStreamsPastWhatRemotePeersMayHoldAreRefused) {
  Holder holder;
  const ConnectionLimits limits{.bodies_held = 2 * kMebibyte};  // remote peers: 1 MiB
  const std::size_t stream_room = limits.http2_stream_cost + BodyBudget::kFirstWindow;
  test_support::TestServer server(holding_service(holder), 2, limits);
  test_support::RawHttp2Client flood(server.port(), "127.0.0.2");
  flood.pump(100ms);  // the client takes the server's settings: its streams' windows are theirs
  const test_support::RawHttp2Client::Fields sized{{"content-length", std::to_string(kMebibyte)}};
  std::vector<std::int32_t> streams;
  for (int i = 0; i < 40; ++i) streams.push_back(flood.open("POST", "/unread", sized));
  flood.pump(300ms);
  std::size_t refused = 0;
  for (const std::int32_t id : streams) {
    const auto& result = flood.result(id);
    if (result.closed && result.error_code == NGHTTP2_REFUSED_STREAM) ++refused;
  }
  EXPECT_EQ(streams.size() - refused, kMebibyte / stream_room)
      << "the streams whose cost and first window fit what remote peers may hold";
  EXPECT_TRUE(flood.connection_open());

  test_support::RawHttp2Client local(server.port());
  const std::int32_t chat = local.open("POST", "/hold", {{"content-length", "300"}});
  local.send_body(chat, std::string(300, 'b'), true);
  local.pump(kPatience, chat);
  EXPECT_EQ(local.result(chat).status, 200);
  EXPECT_EQ(local.result(chat).body, "300");
  holder.release.set();  // the unread bodies' handlers end with their connection
}

// The machine's own streams open whatever its own bodies hold: their cost and first windows
// may pass the budget, and a small request among them is answered.
TEST(BodyBudgetServer, TheMachinesOwnStreamsOpenWhenItsOwnBodiesFillTheBudget) {
  Holder holder;
  const ConnectionLimits limits{.bodies_held = 2 * kMebibyte};
  test_support::TestServer server(holding_service(holder), 2, limits);
  test_support::RawHttp2Client local(server.port());
  local.pump(100ms);
  const test_support::RawHttp2Client::Fields sized{{"content-length", std::to_string(kMebibyte)}};
  std::vector<std::int32_t> streams;
  for (int i = 0; i < 40; ++i) streams.push_back(local.open("POST", "/unread", sized));
  local.pump(300ms);
  for (const std::int32_t id : streams) {
    EXPECT_FALSE(local.result(id).closed) << "stream " << id << " was refused";
  }
  const std::int32_t chat = local.open("POST", "/hold", {{"content-length", "300"}});
  local.send_body(chat, std::string(300, 'b'), true);
  local.pump(kPatience, chat);
  EXPECT_EQ(local.result(chat).status, 200);
  holder.release.set();
}

// Two bodies of unknown length on one connection that each need most of its share: one
// goes on while the other waits, and both are read.
TEST(BodyBudgetServer, BodiesWithoutALengthThatWaitOnEachOtherAreBothRead) {
  Holder holder;
  const ConnectionLimits limits{.body_timeout = 2s, .bodies_held_per_connection = 4 * kMebibyte};
  test_support::TestServer server(holding_service(holder), 2, limits);
  test_support::RawHttp2Client client(server.port());
  const std::size_t size = 3 * kMebibyte;
  const std::int32_t first = client.open("POST", "/hold");
  const std::int32_t second = client.open("POST", "/hold");
  client.send_body(first, std::string(size, 'b'), true);
  client.send_body(second, std::string(size, 'b'), true);
  client.pump(kPatience, first);
  client.pump(kPatience, second);
  EXPECT_EQ(client.result(first).status, 200);
  EXPECT_EQ(client.result(first).body, std::to_string(size));
  EXPECT_EQ(client.result(second).status, 200);
  EXPECT_EQ(client.result(second).body, std::to_string(size));
}

class BodyWithoutRoom : public ::testing::TestWithParam<Protocol> {};

// A first body holds the room (a connection's share over HTTP/2, the server's total over
// HTTP/1.1); a second that does not fit beside it and finds no room within the body
// time-out is refused. The first's
// room comes back when its answer begins, although the answer streams on: a third body
// is then read at once. The refused body is small enough for the server to drain before
// it closes the connection, so that the client reads the refusal rather than a reset.
constexpr std::size_t kRefusedSize = kBodySize / 2;

TEST_P(BodyWithoutRoom, IsRefusedInTimeAndTheRoomComesBackWhenTheHolderAnswers) {
  Holder holder;
  constexpr std::size_t kRoom = kBodySize + kRefusedSize / 2;
  // Over HTTP/2 the server's total is larger than the share, which then holds the first body
  // outside the room kept for bodies that finish soon: it is held however slowly it comes.
  const ConnectionLimits limits{.body_timeout = 300ms,
                                .bodies_held = GetParam() == Protocol::Http2 ? 4 * kRoom : kRoom,
                                .bodies_held_per_connection = kRoom};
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
    const test_support::RawHttp2Client::Fields sized{{"content-length", std::to_string(kBodySize)}};
    const std::int32_t first = client.open("POST", "/hold?until-released", sized);
    client.send_body(first, std::string(kBodySize, 'b'), true);
    const auto given_up = Clock::now() + kPatience;
    while (!held_once() && Clock::now() < given_up) client.pump(10ms);
    ASSERT_TRUE(held_once());
    const std::int32_t second =
        client.open("POST", "/hold", {{"content-length", std::to_string(kRefusedSize)}});
    client.send_body(second, std::string(kRefusedSize, 'b'), true);
    client.pump(kPatience, second);
    EXPECT_EQ(client.result(second).status, 503);
    EXPECT_EQ(client.result(second).body, kTooManyBodies);

    holder.release.set();
    while (client.result(first).body.empty() && Clock::now() < given_up) {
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

class BodyHoldingRoom : public ::testing::TestWithParam<Protocol> {};

// A body that took some room and then finds none waits no longer than the wait limit (the
// body time-out): it is answered that the server holds too many bodies, with a WARN, and
// its room comes back for the next body.
TEST_P(BodyHoldingRoom, WaitsNoLongerThanTheWaitLimitAndGivesItsRoomBack) {
  Holder holder;
  test_support::LogCapture log(log::Level::Warn);
  // 512 KiB let in, 512 KiB kept.
  const ConnectionLimits limits{
      .body_timeout = 300ms, .bodies_held = kMebibyte, .bodies_held_per_connection = kMebibyte};
  test_support::TestServer server(holding_service(holder), 2, limits);
  const std::size_t held_size = 384 << 10;
  // It gets what is left of the room let in, and then needs more than the kept room holds.
  const std::size_t waiting_size = 768 << 10;
  const std::size_t next_size = 100 << 10;
  const auto held_once = [&] { return holder.held.load() == 1; };
  const auto given_up = Clock::now() + kPatience;

  if (GetParam() == Protocol::Http1) {
    asio::io_context io;
    auto first = test_support::connect_to(io, server.port());
    asio::write(first, asio::buffer(hold_request("/hold?until-released", "", held_size)));
    ASSERT_TRUE(holds_in_time(held_once));
    const std::string refused =
        exchange_http1(server.port(), hold_request("/hold", "", waiting_size));
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 ")) << refused.substr(0, 200);
    EXPECT_TRUE(refused.ends_with(kTooManyBodies)) << refused.substr(0, 200);
    const std::string next =
        exchange_http1(server.port(), hold_request("/hold", "Connection: close\r\n", next_size));
    EXPECT_TRUE(next.starts_with("HTTP/1.1 200 ")) << next.substr(0, 200);
    holder.release.set();
    holder.finish.set();
    std::string received;
    EXPECT_TRUE(read_until_holds(first, received, "0\r\n\r\n")) << received;
  } else {
    test_support::RawHttp2Client client(server.port());
    const auto sized = [](std::size_t size) {
      return test_support::RawHttp2Client::Fields{{"content-length", std::to_string(size)}};
    };
    const std::int32_t first = client.open("POST", "/hold?until-released", sized(held_size));
    client.send_body(first, std::string(held_size, 'b'), true);
    while (!held_once() && Clock::now() < given_up) client.pump(10ms);
    ASSERT_TRUE(held_once());
    const std::int32_t waiting = client.open("POST", "/hold", sized(waiting_size));
    client.send_body(waiting, std::string(waiting_size, 'b'), true);
    client.pump(kPatience, waiting);
    EXPECT_EQ(client.result(waiting).status, 503);
    EXPECT_EQ(client.result(waiting).body, kTooManyBodies);
    const std::int32_t next = client.open("POST", "/hold", sized(next_size));
    client.send_body(next, std::string(next_size, 'b'), true);
    client.pump(kPatience, next);
    EXPECT_EQ(client.result(next).status, 200);
    holder.release.set();
    holder.finish.set();
    client.pump(kPatience, first);
    EXPECT_EQ(client.result(first).body, "part 1\npart 2\n");
    EXPECT_TRUE(client.connection_open());
  }
  const auto warnings = log.messages();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Refusing a request from 127.0.0.1"), std::string::npos)
      << warnings[0];
}

INSTANTIATE_TEST_SUITE_P(Protocols, BodyRoomTakenBack,
                         ::testing::Values(Protocol::Http1, Protocol::Http2),
                         test_support::protocol_name);
INSTANTIATE_TEST_SUITE_P(Protocols, BodyHoldingRoom,
                         ::testing::Values(Protocol::Http1, Protocol::Http2),
                         test_support::protocol_name);
INSTANTIATE_TEST_SUITE_P(Protocols, BodyWithoutRoom,
                         ::testing::Values(Protocol::Http1, Protocol::Http2),
                         test_support::protocol_name);

}  // namespace
}  // namespace tesmari::net
