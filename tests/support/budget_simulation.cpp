#include "support/budget_simulation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <utility>

namespace tesmari::test_support {

namespace {

using net::BodyLedger;
using net::PeerPlace;
using Clock = BodyLedger::Clock;
using Time = BodyLedger::Time;

constexpr std::uint64_t kKibibyte = 1024;
// The window of a stream before its client takes the server's settings.
constexpr std::uint64_t kDefaultWindow = 65535;
constexpr std::uint64_t kMebibyte = 1024 * kKibibyte;
constexpr double kNever = std::numeric_limits<double>::infinity();

const char* place_name(PeerPlace place) {
  return place == PeerPlace::Local ? "local" : "remote";
}

Clock::duration seconds_of(double seconds) {
  return std::chrono::round<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A body of the schedule as it runs.
struct Live {
  const SimBody* plan = nullptr;
  std::shared_ptr<BodyLedger::Body> body;
  bool opened = false;
  bool closed = false;
  double sent_at = 0;      // when its client last sent
  double owed = 0;         // bytes its rate brought since that it could not send yet
  std::uint64_t sent = 0;  // what its client sent
  bool settled = false;    // its client took the server's settings
  std::optional<double> whole_at;
  std::optional<Time> waited_from;  // when its wait began
  // What a stream of the machine's own clients took as it opened: it is never refused, and
  // may take that past the bounds.
  std::uint64_t opened_past = 0;
};

class Runner {
 public:
  explicit Runner(const Schedule& schedule) : schedule_(schedule), ledger_(schedule.limits) {
    for (const SimBody& plan : schedule.bodies) {
      Live live;
      live.plan = &plan;
      live_.push_back(std::move(live));
    }
  }

  std::optional<std::string> run() {
    const double wait_limit = std::chrono::duration<double>(schedule_.limits.wait_limit).count();
    // Peers come until the schedule's end; the bodies then go on for as long as a wait and the
    // longest answer may take, after which every client leaves.
    double longest = 0;
    for (const SimBody& plan : schedule_.bodies) longest = std::max(longest, plan.answered);
    const double end = schedule_.seconds + wait_limit + longest + 1;
    double t = 0;
    while (!broken_ && t <= end) {
      step(t);
      t = next_time(t);
    }
    for (Live& live : live_) {
      if (broken_) break;
      if (live.opened && !live.closed) close(live, end);
    }
    if (!broken_) check_nothing_held();
    return broken_;
  }

 private:
  // The simulation's times are seconds from its start; they become time points to the
  // nanosecond and back, so that a time taken from the ledger is that time again.
  static Time at(double t) { return kStart + seconds_of(t); }
  static double seconds(Time time) {
    return std::chrono::duration<double>(time - kStart).count();
  }
  static constexpr Time kStart = Time{} + std::chrono::hours(1);

  void fail(double t, const Live* live, const std::string& what) {
    if (broken_) return;
    std::ostringstream text;
    text << "at " << t << " s";
    if (live) text << ", body " << (live - live_.data()) << " (" << live->plan->kind << ")";
    text << ": " << what << "\n" << state();
    broken_ = text.str();
  }

  // The ledger's tallies and each open body, for a failure's message.
  std::string state() const {
    std::ostringstream text;
    const auto tally = [&](const char* name, const BodyLedger::Tally& of) {
      text << "  " << name << ": held " << of.held << ", promised " << of.promised
           << ", waiting " << of.waiting << "\n";
    };
    tally("all", ledger_.server_tally());
    tally("local", ledger_.place_tally(PeerPlace::Local));
    tally("remote", ledger_.place_tally(PeerPlace::Remote));
    for (const auto& [key, share] : shares_) tally(share->peer.c_str(), share->tally);
    for (std::size_t i = 0; i < live_.size(); ++i) {
      const Live& live = live_[i];
      if (!live.opened || live.closed) continue;
      const BodyLedger::Body& body = *live.body;
      text << "  body " << i << ": held " << body.held() << ", promised " << body.promised()
           << ", given " << body.given() << ", arrived " << body.arrived() << ", need "
           << body.need() << (body.ended() ? ", ended" : body.reading() ? "" : ", whole");
      if (const auto& wait = body.wait()) {
        text << ", waits for " << wait->wanted << " until " << seconds(wait->ends) << " s";
      }
      text << "\n";
    }
    return text.str();
  }

  std::shared_ptr<BodyLedger::Share> share_of(const SimBody& plan) {
    auto& share = shares_[{plan.place == PeerPlace::Local, plan.connection}];
    if (!share) {
      share = std::make_shared<BodyLedger::Share>(
          plan.place, std::string(place_name(plan.place)) + "-" + std::to_string(plan.connection));
    }
    return share;
  }

  // One moment of the schedule: what the budget told, bodies that open, send, ask for
  // room, become whole, are answered or leave, then the waits that end and a look if due.
  void step(double t) {
    const Time now = at(t);
    mid_step_ = true;
    for (Live& live : live_) {
      if (broken_) return;
      const SimBody& plan = *live.plan;
      if (!live.opened && t >= plan.start && t < schedule_.seconds) open(live, t);
      if (!live.opened || live.closed) continue;
      if ((plan.leaves >= 0 && t >= plan.start + plan.leaves) ||
          (live.whole_at && t >= *live.whole_at + plan.answered) || live.body->ended()) {
        close(live, t);
        continue;
      }
      if (plan.settles >= 0 && !live.settled && t >= plan.start + plan.settles) {
        // Its window shrinks to the first window: what it was given past that comes back.
        live.settled = true;
        const std::uint64_t given = plan.declared ? std::min(kDefaultWindow, plan.most)
                                                  : kDefaultWindow;
        const std::uint64_t first =
            plan.declared ? std::min<std::uint64_t>(BodyLedger::kFirstWindow, plan.most)
                          : BodyLedger::kFirstWindow;
        ledger_.take_back_given(*live.body, static_cast<std::size_t>(given - first), now,
                                effects_);
        told(t);
        check(t);
      }
      if (live.body->waiting()) continue;
      if (live.waited_from) {
        // Its wait ended: with room, or its request is answered (refused) and ends.
        const auto& outcome = live.body->outcome();
        if (!outcome) {
          fail(t, &live, "a wait ended without an outcome");
          return;
        }
        live.waited_from.reset();
        if (!*outcome) {
          close(live, t);
          continue;
        }
      }
      if (!live.whole_at) send_and_read(live, t, now);
    }
    ledger_.expire(now, effects_);
    mid_step_ = false;
    told(t);
    while (!broken_ && ledger_.next_look() && *ledger_.next_look() <= now) {
      ledger_.look(now, effects_);
      told(t);
    }
    check(t);
  }

  // The next moment: the next tick, or sooner a wait's end, a look or a body's start.
  double next_time(double t) const {
    Time next = at(t + schedule_.tick);
    const auto sooner = [&](std::optional<Time> time) {
      if (time && *time > at(t)) next = std::min(next, *time);
    };
    sooner(ledger_.next_wait_end());
    sooner(ledger_.next_look());
    for (const Live& live : live_) {
      if (!live.opened) sooner(at(live.plan->start));
    }
    return seconds(next);
  }

  void open(Live& live, double t) {
    const SimBody& plan = *live.plan;
    live.opened = true;
    live.sent_at = t;
    live.body = std::make_shared<BodyLedger::Body>(share_of(plan), plan.stream ? schedule_.stream_cost : 0);
    const Time now = at(t);
    if (plan.stream) {
      // What the client may send unasked: the first window, or its announced length.
      const std::uint64_t first = plan.settles >= 0 ? kDefaultWindow : BodyLedger::kFirstWindow;
      const std::size_t window =
          static_cast<std::size_t>(plan.declared ? std::min(first, plan.most) : first);
      // A remote stream that finds no room is refused, and its client leaves.
      if (!ledger_.open_stream(live.body, window, now, effects_)) live.closed = true;
      if (live.body->local()) live.opened_past = live.body->fixed + window;
      told(t);
    } else {
      ledger_.open(live.body, now);
    }
    if (!live.closed) {
      ledger_.begin(*live.body, plan.declared ? plan.most : plan.most + 1,
                    plan.declared ? net::BodyLength::Declared : net::BodyLength::Unknown);
    }
    check(t);
  }

  void close(Live& live, double t) {
    ledger_.close(*live.body, at(t), effects_);
    live.closed = true;
    told(t);
    check(t);
  }

  // The client sends what its rate brought since it last sent, within what it may send;
  // then the body's reader takes what came and the room of its next step, waiting for it
  // when the client may send nothing more, as a request's reader does.
  void send_and_read(Live& live, double t, Time now) {
    const SimBody& plan = *live.plan;
    BodyLedger::Body& body = *live.body;
    const double from = live.sent_at - plan.start;
    const double to = t - plan.start;
    const double stop = plan.stops >= 0 ? plan.stops : kNever;
    const double sending_to = std::min(to, stop);
    if (sending_to > from) {
      // The bytes of a rate that halves every `halving` seconds, between from and to.
      double bytes = plan.rate * (sending_to - from);
      if (plan.halving > 0) {
        const double k = std::log(2) / plan.halving;
        bytes = plan.rate / k * (std::exp(-k * from) - std::exp(-k * sending_to));
      }
      live.owed += bytes;
    }
    live.sent_at = t;
    const std::uint64_t last = plan.last_byte ? plan.most : plan.most - 1;
    const std::uint64_t credit = body.given() > live.sent ? body.given() - live.sent : 0;
    const auto bytes = static_cast<std::uint64_t>(
        std::min({live.owed, static_cast<double>(credit), static_cast<double>(last - live.sent)}));
    if (bytes > 0) {
      live.owed -= static_cast<double>(bytes);
      live.sent += bytes;
      ledger_.note_arrived(body, static_cast<std::size_t>(bytes), now);
      check(t);
    }
    if (live.sent == plan.most) {
      ledger_.complete(body, static_cast<std::size_t>(plan.most), now, effects_);
      live.whole_at = t;
      told(t);
      check(t);
      return;
    }
    const std::uint64_t left = body.given() > live.sent ? body.given() - live.sent : 0;
    const BodyLedger::Step step = ledger_.take_step(body, now);
    check(t);
    if (step.asked > 0 && step.taken < step.asked &&
        fits_local_half(body, step.asked, step.taken)) {
      fail(t, &live, "a local step that fits the local half was not granted whole");
      return;
    }
    if (step.asked == 0 || step.taken > 0 || left > 0) return;
    const bool fits = fits_local_half(body, step.asked);
    const std::size_t room = ledger_.take(body, step.asked, now, effects_);
    told(t);
    check(t);
    if (room == 0 && body.waiting()) {
      if (fits) fail(t, &live, "a local body that fits the local half waits");
      live.waited_from = now;
      const auto& wait = *body.wait();
      if (wait.began != now || wait.ends != now + schedule_.limits.wait_limit) {
        fail(t, &live, "a wait does not end a wait limit after it began");
      }
    }
  }

  // What `body`'s share holds and were promised, and what the bodies of its connection that
  // came before it still need (room it may not take).
  static std::uint64_t share_counted(const BodyLedger::Body& body) {
    std::uint64_t elders = 0;
    for (const BodyLedger::Body* other : body.share->bodies) {
      if (other == &body) break;
      if (other->reading() && other->need() > other->promised()) {
        elders += other->need() - other->promised();
      }
    }
    return body.share->tally.counted() + elders;
  }

  // Whether `bytes` more of a local body fit its connection's share and the local half
  // outside the kept room; `taken` of them were just taken.
  bool fits_local_half(const BodyLedger::Body& body, std::uint64_t bytes,
                       std::uint64_t taken = 0) const {
    if (!body.local()) return false;
    const auto& limits = schedule_.limits;
    const std::uint64_t kept = ledger_.kept_of(limits.total);
    return share_counted(body) - taken + bytes <= limits.per_connection &&
           ledger_.place_tally(PeerPlace::Local).counted() - taken + bytes + kept <=
               limits.total / 2;
  }

  // Acts on what the budget told: a wait that ended is seen by its body at its next step; a
  // body whose room was taken back has its request ended, and its client leaves.
  void told(double t) {
    for (const BodyLedger::Effect& effect : std::exchange(effects_, {})) {
      Live* live = find(*effect.body);
      if (!live) {
        fail(t, nullptr, "the budget told of a body it does not have");
        return;
      }
      if (effect.kind == BodyLedger::Effect::Kind::Ended && !effect.body->ended()) {
        fail(t, live, "a body told it was ended is not");
      }
      if (effect.kind != BodyLedger::Effect::Kind::Ended && live->waited_from) {
        const double waited = std::chrono::duration<double>(at(t) - *live->waited_from).count();
        const double limit = std::chrono::duration<double>(schedule_.limits.wait_limit).count();
        if (waited > limit + 1e-9) fail(t, live, "a wait ended after its end");
      }
    }
  }

  Live* find(const BodyLedger::Body& body) {
    for (Live& live : live_) {
      if (live.body.get() == &body) return &live;
    }
    return nullptr;
  }

  void check(double t) {
    if (broken_) return;
    const auto& limits = schedule_.limits;
    const BodyLedger::Tally& all = ledger_.server_tally();
    const BodyLedger::Tally& remote = ledger_.place_tally(PeerPlace::Remote);
    // The machine's own streams may hold what they took as they opened past the bounds.
    std::uint64_t opened_past = 0;
    std::map<const BodyLedger::Share*, std::uint64_t> opened_past_by_share;
    for (const Live& live : live_) {
      if (!live.opened || live.closed) continue;
      opened_past += live.opened_past;
      opened_past_by_share[live.body->share.get()] += live.opened_past;
    }
    if (all.counted() > limits.total + opened_past) {
      fail(t, nullptr, "held and promised past the total");
    }
    if (remote.counted() > limits.total / 2) {
      fail(t, nullptr, "remote peers hold and were promised past their half");
    }
    // The tallies are what the bodies hold and were promised.
    std::map<const BodyLedger::Share*, std::pair<std::uint64_t, std::uint64_t>> by_share;
    std::map<const BodyLedger::Share*, std::uint64_t> waiting_by_share;
    std::uint64_t held[2] = {0, 0};
    std::uint64_t promised[2] = {0, 0};
    std::uint64_t waiting[2] = {0, 0};
    std::optional<BodyLedger::WaitTurn> first_local;
    const BodyLedger::Body* first_local_body = nullptr;
    std::map<const BodyLedger::Share*, const BodyLedger::Body*> eldest_waiter;
    for (const Live& live : live_) {
      if (!live.opened || live.closed || !live.body->waiting()) continue;
      const BodyLedger::Body*& eldest = eldest_waiter[live.body->share.get()];
      for (const BodyLedger::Body* other : live.body->share->bodies) {
        if (other == eldest) break;
        if (other == live.body.get()) {
          eldest = other;
          break;
        }
      }
    }
    for (const Live& live : live_) {
      if (!live.opened || live.closed) continue;
      const BodyLedger::Body& body = *live.body;
      auto& share = by_share[body.share.get()];
      share.first += body.held();
      share.second += body.promised();
      held[body.local() ? 0 : 1] += body.held();
      promised[body.local() ? 0 : 1] += body.promised();
      if (body.waiting()) {
        waiting[body.local() ? 0 : 1] += body.held();
        waiting_by_share[body.share.get()] += body.held();
      }
      if (body.held() < body.fixed && !body.ended()) fail(t, &live, "holds less than its cost");
      if (const auto& wait = body.wait()) {
        if (wait->ends <= at(t) && !mid_step_) fail(t, &live, "waits past its end");
        const bool share_room =
            share_counted(body) + std::min<std::uint64_t>(wait->wanted, BodyLedger::kFirstWindow) <=
            limits.per_connection + body.promised();
        if (body.local() && share_room && eldest_waiter[body.share.get()] == &body &&
            (!first_local || wait->turn < *first_local)) {
          first_local = wait->turn;
          first_local_body = &body;
        }
      }
    }
    for (const auto& [share, sums] : by_share) {
      if (share->tally.counted() > limits.per_connection + opened_past_by_share[share]) {
        fail(t, nullptr, "a connection holds past its share");
      }
      if (share->tally.held != sums.first || share->tally.promised != sums.second ||
          share->tally.waiting != waiting_by_share[share]) {
        fail(t, nullptr, "a connection's tally is not what its bodies hold");
      }
    }
    const BodyLedger::Tally& local = ledger_.place_tally(PeerPlace::Local);
    if (local.held != held[0] || remote.held != held[1] || local.promised != promised[0] ||
        remote.promised != promised[1] || all.held != held[0] + held[1] ||
        all.promised != promised[0] + promised[1] || local.waiting != waiting[0] ||
        remote.waiting != waiting[1] || all.waiting != waiting[0] + waiting[1]) {
      fail(t, nullptr, "a tally is not what its bodies hold and were promised");
    }
    if (first_local_body &&
        fits_local_half(*first_local_body, first_local_body->wait()->wanted)) {
      fail(t, find(*first_local_body),
           "the first local waiter waits though its step fits the local half");
    }
  }

  void check_nothing_held() {
    for (const BodyLedger::Tally* tally :
         {&ledger_.server_tally(), &ledger_.place_tally(PeerPlace::Local),
          &ledger_.place_tally(PeerPlace::Remote)}) {
      if (tally->held != 0 || tally->promised != 0 || tally->waiting != 0) {
        fail(schedule_.seconds, nullptr, "something is held once every peer has left");
      }
    }
    for (const auto& [key, share] : shares_) {
      if (share->tally.counted() != 0 || !share->waiters.empty() || share->in_line) {
        fail(schedule_.seconds, nullptr, "a connection holds something once its peer left");
      }
    }
    if (ledger_.next_wait_end()) fail(schedule_.seconds, nullptr, "a wait outlives its body");
  }

  const Schedule& schedule_;
  BodyLedger ledger_;
  std::map<std::pair<bool, int>, std::shared_ptr<BodyLedger::Share>> shares_;
  std::vector<Live> live_;
  BodyLedger::Effects effects_;
  bool mid_step_ = false;
  std::optional<std::string> broken_;
};

// A body of a kind that the schedule picks.
SimBody make_body(Choices& choices, double seconds) {
  SimBody body;
  body.start = choices.between(0, seconds);
  body.place = choices.chance(0.5) ? PeerPlace::Local : PeerPlace::Remote;
  body.connection = static_cast<int>(choices.below(4));
  body.stream = choices.chance(0.5);
  body.declared = choices.chance(0.8);
  body.most = static_cast<std::uint64_t>(choices.between(1, 3 * kMebibyte));
  switch (choices.below(9)) {
    case 0:
      body.kind = "fast";
      body.rate = choices.between(1, 20) * kMebibyte;
      break;
    case 1:
      body.kind = "slow";
      body.rate = choices.between(1, 100) * kKibibyte;
      break;
    case 2:
      body.kind = "falling";
      body.rate = choices.between(0.2, 4) * kMebibyte;
      body.halving = choices.between(0.5, 5);
      break;
    case 3:
      body.kind = "stalling";
      body.rate = choices.between(0.1, 10) * kMebibyte;
      body.stops = choices.between(0, 3);
      break;
    case 4:
      body.kind = "trickle";
      body.rate = choices.between(1, 100);
      break;
    case 5:
      // A small chat body at 3 bytes every quarter of a second.
      body.kind = "mover";
      body.most = 150;
      body.declared = true;
      body.rate = 12;
      break;
    case 6:
      // An HTTP/2 stream that sends all the window it is given at once and never its end.
      body.kind = "flood";
      body.stream = true;
      body.declared = true;
      body.most = 64 * kMebibyte;
      body.rate = 1e12;
      body.last_byte = false;
      break;
    case 7:
      // Read whole at once, then held until a busy model answers.
      body.kind = "whole";
      body.rate = 1e12;
      body.answered = choices.between(1, 60);
      break;
    default:
      body.kind = "chat";
      body.most = static_cast<std::uint64_t>(choices.between(1, 4 * kKibibyte));
      body.declared = true;
      body.rate = choices.between(1, 100) * kKibibyte;
      break;
  }
  if (body.stream && choices.chance(0.3)) body.settles = choices.between(0, 1);
  if (choices.chance(0.2)) body.leaves = choices.between(0, seconds);
  return body;
}

}  // namespace

double Choices::between(double low, double high) {
  constexpr std::uint64_t kSteps = std::uint64_t{1} << 24;
  return low + (high - low) * static_cast<double>(below(kSteps)) / static_cast<double>(kSteps);
}

std::uint64_t ByteChoices::below(std::uint64_t n) {
  std::uint64_t value = 0;
  for (int i = 0; i < 4; ++i) {
    value <<= 8;
    if (!bytes_.empty()) {
      value |= bytes_.front();
      bytes_ = bytes_.subspan(1);
    }
  }
  return value % n;
}

Schedule make_schedule(Choices& choices) {
  Schedule schedule;
  schedule.limits.total = static_cast<std::size_t>(choices.between(1, 8) * kMebibyte);
  schedule.limits.per_connection =
      static_cast<std::size_t>(choices.between(0.1, 0.6) * static_cast<double>(schedule.limits.total));
  schedule.limits.wait_limit =
      std::chrono::duration_cast<std::chrono::milliseconds>(seconds_of(choices.between(0.5, 10)));
  schedule.stream_cost = static_cast<std::size_t>(choices.between(0, 64) * kKibibyte);
  schedule.seconds = choices.between(1, 20);
  schedule.tick = choices.between(0.01, 0.3);
  const std::uint64_t count = 1 + choices.below(16);
  for (std::uint64_t i = 0; i < count; ++i) {
    schedule.bodies.push_back(make_body(choices, schedule.seconds));
  }
  return schedule;
}

std::optional<std::string> run_schedule(const Schedule& schedule) {
  return Runner(schedule).run();
}

Schedule shrink(Schedule schedule) {
  bool smaller = true;
  while (smaller) {
    smaller = false;
    for (std::size_t i = 0; i < schedule.bodies.size(); ++i) {
      Schedule fewer = schedule;
      fewer.bodies.erase(fewer.bodies.begin() + static_cast<std::ptrdiff_t>(i));
      if (run_schedule(fewer)) {
        schedule = std::move(fewer);
        smaller = true;
        --i;
      }
    }
  }
  return schedule;
}

std::string describe(const Schedule& schedule) {
  std::ostringstream text;
  const auto& limits = schedule.limits;
  text << "seed " << schedule.seed << ": total " << limits.total << ", per connection "
       << limits.per_connection << ", wait limit "
       << std::chrono::duration<double>(limits.wait_limit).count() << " s, stream cost "
       << schedule.stream_cost << ", " << schedule.seconds << " s, tick " << schedule.tick
       << " s\n";
  for (std::size_t i = 0; i < schedule.bodies.size(); ++i) {
    const SimBody& body = schedule.bodies[i];
    text << "  " << i << ": " << body.kind << " " << place_name(body.place) << "-"
         << body.connection << (body.stream ? " stream" : "") << " from " << body.start
         << " s, " << body.most << " bytes" << (body.declared ? "" : " (unknown length)")
         << " at " << body.rate << " B/s";
    if (body.halving > 0) text << " halving every " << body.halving << " s";
    if (body.settles >= 0) text << ", settles after " << body.settles << " s";
    if (body.stops >= 0) text << ", stops after " << body.stops << " s";
    if (body.leaves >= 0) text << ", leaves after " << body.leaves << " s";
    if (body.answered > 0) text << ", answered " << body.answered << " s after whole";
    if (!body.last_byte) text << ", never its last byte";
    text << "\n";
  }
  return text.str();
}

}  // namespace tesmari::test_support
