#include "net/body_ledger.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

namespace tesmari::net {

namespace {

using Clock = BodyLedger::Clock;
using Time = BodyLedger::Time;
using Seconds = std::chrono::duration<double>;

// A body that brought nothing for this much of the time it could send is stalled: it would
// keep its room for ever.
constexpr Clock::duration kStalledAfter = std::chrono::milliseconds(500);
// A body gives its room back only to one that would keep room this many times less long.
constexpr double kHoldMargin = 2;
// A body's window holds what it brings in this much time.
constexpr Seconds kWindowTime{0.5};
// The least room worth handing over when less than was asked for is free.
constexpr std::size_t kLeastGrant = BodyLedger::kFirstWindow;
constexpr double kForever = std::numeric_limits<double>::infinity();
// How many waiters of each line a look takes room back for, in turn: a look costs the same
// however many bodies wait.
constexpr std::size_t kTakeBackTries = 8;

// What is left of `bound` above `amount`, and what `amount` passes it by.
std::uint64_t below(std::uint64_t amount, std::uint64_t bound) {
  return bound > amount ? bound - amount : 0;
}
std::uint64_t past(std::uint64_t amount, std::uint64_t bound) {
  return amount > bound ? amount - bound : 0;
}

constexpr std::size_t line_index(PeerPlace place) {
  return place == PeerPlace::Local ? 0 : 1;
}

}  // namespace

// ---- Bounds -------------------------------------------------------------------------------

// One bound a body counts in: its tally against a limit, of which the top `kept` bytes are
// for bodies that can finish there, and `reserved` bytes for those that came before it and
// still need them (in a connection's share). Room, what more bytes lack and which bodies
// free room in it all derive from these.
struct BodyLedger::Bound {
  enum class Level { Share, Place, Server };  // narrowest first: each holds the one before

  Level level;
  const Tally* tally;
  std::uint64_t limit;
  std::uint64_t kept;
  std::uint64_t reserved;

  std::uint64_t ceiling(bool into_kept) const {
    return below(reserved + (into_kept ? 0 : kept), limit);
  }
  std::uint64_t room(bool into_kept) const { return below(tally->counted(), ceiling(into_kept)); }
  std::uint64_t lack(std::uint64_t more, bool into_kept) const {
    return past(tally->counted() + more, ceiling(into_kept));
  }
};

// What some bytes lack: the most any bound lacks, and the narrowest bound that lacks any.
// The bodies counted in that bound are counted in every wider one too: room that they give
// back serves every bound that lacks.
struct BodyLedger::Lack {
  std::optional<Bound::Level> level;
  std::uint64_t bytes = 0;
  bool any() const { return level.has_value(); }
};

std::uint64_t BodyLedger::kept_of(std::uint64_t limit) const {
  return std::min<std::uint64_t>(limits_.per_connection, limit / 2);
}

std::array<BodyLedger::Bound, 3> BodyLedger::bounds_of(const Body& body, Elders elders) const {
  const std::uint64_t place_limit = body.local() ? limits_.total : limits_.total / 2;
  return {Bound{Bound::Level::Share, &body.share->tally, limits_.per_connection, 0,
                elders == Elders::First ? elders_need(body) : 0},
          Bound{Bound::Level::Place, &place_tally(body.share->place), place_limit,
                kept_of(place_limit), 0},
          Bound{Bound::Level::Server, &server_, limits_.total, kept_of(limits_.total), 0}};
}

// What the bodies of `body`'s connection that came before it still need, and were not
// promised: a connection's bodies are served within its share in the order they came, so
// that the first of them always finds room there for all it needs.
std::uint64_t BodyLedger::elders_need(const Body& body) const {
  std::uint64_t need = 0;
  for (const Body* other : body.share->bodies) {
    if (other == &body) break;
    if (other->reading()) need += past(other->need(), other->promised_);
  }
  return need;
}

const BodyLedger::Tally& BodyLedger::place_tally(PeerPlace place) const {
  return place == PeerPlace::Local ? local_ : remote_;
}

BodyLedger::Tally& BodyLedger::place_of(const Body& body) {
  return body.local() ? local_ : remote_;
}

std::array<BodyLedger::Tally*, 3> BodyLedger::tallies_of(const Body& body) {
  return {&body.share->tally, &place_of(body), &server_};
}

BodyLedger::Waiters& BodyLedger::line_of(const Share& share) {
  return lines_[line_index(share.place)];
}

std::uint64_t BodyLedger::room_of(const Body& body, bool into_kept) const {
  std::uint64_t room = std::numeric_limits<std::uint64_t>::max();
  for (const Bound& bound : bounds_of(body)) room = std::min(room, bound.room(into_kept));
  return room;
}

BodyLedger::Lack BodyLedger::lack_of(const Body& body, std::uint64_t more, bool into_kept,
                                     Elders elders) const {
  Lack lack;
  for (const Bound& bound : bounds_of(body, elders)) {
    const std::uint64_t lacked = bound.lack(more, into_kept);
    if (lacked == 0) continue;
    if (!lack.level) lack.level = bound.level;
    lack.bytes = std::max(lack.bytes, lacked);
  }
  return lack;
}

// ---- Bodies -------------------------------------------------------------------------------

BodyLedger::Body::Body(std::shared_ptr<Share> owner, std::size_t fixed_cost)
    : share(std::move(owner)), fixed(fixed_cost) {}

BodyLedger::Body::~Body() = default;

std::uint64_t BodyLedger::Body::need() const {
  const std::uint64_t sent = given();
  return most_ && *most_ > sent ? *most_ - sent : 0;
}

bool BodyLedger::InTurn::operator()(const Body* a, const Body* b) const {
  return a->wait_->turn < b->wait_->turn;
}

bool BodyLedger::ByAge::operator()(const Body* a, const Body* b) const {
  return a->age_ < b->age_;
}

// ---- Judging ------------------------------------------------------------------------------

// How long a body would keep its room.
struct BodyLedger::Judgement {
  bool judged = false;      // it first held room a second ago or more; too young before
  Clock::duration quiet{};  // of the time it could send, since its last byte
  double rate = 0;          // bytes a second
  double hold = 0;          // seconds; kForever when it brings nothing
};

namespace {

// Whether `judgement` is of a body that would keep its room longer than `hold` seconds.
template <typename Judgement>
bool keeps_longer(const Judgement& judgement, double hold) {
  return judgement.judged && judgement.hold > hold;
}

}  // namespace

BodyLedger::Judgement BodyLedger::judge(const Body& body, Time now) const {
  if (!body.held_since_ || now - *body.held_since_ < ProgressMeter::kWindow) return {};
  const ProgressMeter::Reading reading = body.meter_.read(now);
  Judgement judgement;
  judgement.judged = true;
  const double average = static_cast<double>(body.arrived()) /
                         std::max(Seconds(now - *body.held_since_).count(), 1e-9);
  judgement.rate =
      reading.recent_span > Clock::duration::zero() ? std::min(reading.rate(), average) : average;
  judgement.quiet = reading.since_last_byte;
  // What it may still bring: what it announced and has not brought; a body of unknown length
  // is taken to have as much still to come as it brought, up to its limit.
  std::uint64_t remaining = 0;
  if (body.most_ && *body.most_ > body.arrived()) {
    remaining = *body.most_ - body.arrived();
    if (body.length_ == BodyLength::Unknown) {
      remaining =
          std::min<std::uint64_t>(remaining, std::max<std::uint64_t>(body.arrived(), kFirstWindow));
    }
  }
  judgement.hold = judgement.quiet >= kStalledAfter || judgement.rate <= 0
                       ? kForever
                       : static_cast<double>(remaining) / judgement.rate;
  // Once judged to finish within the wait limit, it is held to that: the time since counts,
  // so that a rate that falls as it goes (what it still needs over its rate staying just
  // under the line) soon passes the line.
  if (judgement.hold <= Seconds(limits_.wait_limit).count() && !body.quick_since_) {
    body.quick_since_ = now;
  }
  if (body.quick_since_) judgement.hold += Seconds(now - *body.quick_since_).count();
  return judgement;
}

// How long `body` would keep the room it asks for; nothing while too young to judge.
double BodyLedger::own_hold(const Body& body, Time now) const {
  const Judgement judgement = judge(body, now);
  return judgement.judged ? judgement.hold : 0;
}

// The kept room that `body` would be promised in all to take `bytes`: judged to finish
// within the wait limit, all it still needs; too young to judge, no more than its window (so
// not for more bytes than that); none otherwise.
std::optional<std::uint64_t> BodyLedger::kept_room_for(const Body& body, std::size_t bytes,
                                                       Time now) const {
  const std::uint64_t need = body.need();
  if (need == 0) return std::nullopt;
  const Judgement judgement = judge(body, now);
  if (keeps_longer(judgement, Seconds(limits_.wait_limit).count())) return std::nullopt;
  if (judgement.judged) return need;
  if (bytes > body.window()) return std::nullopt;
  return std::min<std::uint64_t>(need, body.window());
}

// The window `body` may send ahead now: about what it brings in kWindowTime, from the first
// window up to the largest, and at most four times its window at its last step.
std::size_t BodyLedger::tuned_window(const Body& body, Time now) const {
  const double by_rate = body.meter_.read(now).rate() * kWindowTime.count();
  const std::size_t ceiling = std::min(kLargestWindow, 4 * body.window());
  return std::clamp(static_cast<std::size_t>(std::min(by_rate, double(ceiling))), kFirstWindow,
                    ceiling);
}

// A step no bound can ever take whole is asked for as what the bounds can give.
std::size_t BodyLedger::within_bounds(const Body& body, std::size_t bytes) const {
  const Bound place = bounds_of(body)[1];
  return static_cast<std::size_t>(std::max<std::uint64_t>(
      1, std::min<std::uint64_t>({bytes, limits_.per_connection, place.ceiling(false)})));
}

// The bodies that would keep their room longer than the wait limit, in the order they give
// it back: the longest holders first, those that stalled (for ever) the longest quiet first.
// What they held and were promised when judged is summed, so that whether they can make
// enough is known without walking them. Entries share ownership of their bodies, which are
// checked on use: one may have ended or become whole since.
class BodyLedger::LongHolders {
 public:
  struct Entry {
    std::shared_ptr<Body> body;
    double hold;
    Clock::duration quiet;
    std::uint64_t frees;
  };

  void clear() {
    entries_.clear();
    freed_before_.assign(1, 0);
    first_ = 0;
  }
  void add(const Body& body, const Judgement& judgement) {
    entries_.push_back({std::const_pointer_cast<Body>(body.shared_from_this()), judgement.hold,
                        judgement.quiet, body.held() + body.promised()});
  }
  void order() {
    std::ranges::sort(entries_, [](const Entry& a, const Entry& b) {
      return a.hold != b.hold ? a.hold > b.hold : a.quiet > b.quiet;
    });
    freed_before_.assign(1, 0);
    for (const Entry& entry : entries_) freed_before_.push_back(freed_before_.back() + entry.frees);
  }
  // The entries that would keep their room longer than `hold`, in order, once those at the
  // front that will never give room back again are dropped for good.
  std::span<const Entry> longer_than(double hold) {
    while (first_ < entries_.size() && !entries_[first_].body->reading()) ++first_;
    const auto rest = std::span<const Entry>(entries_).subspan(first_);
    const auto end = std::ranges::partition_point(
        rest, [hold](const Entry& entry) { return entry.hold > hold; });
    return rest.first(static_cast<std::size_t>(end - rest.begin()));
  }
  // What the entries of longer_than held and were promised when judged.
  std::uint64_t freed_by_longer_than(double hold) {
    const std::size_t count = longer_than(hold).size();
    return freed_before_[first_ + count] - freed_before_[first_];
  }

 private:
  std::vector<Entry> entries_;
  std::vector<std::uint64_t> freed_before_ = {0};  // [i]: what entries_[0, i) free
  std::size_t first_ = 0;                          // entries before it are gone
};

void BodyLedger::judge_all(Time now) {
  looked_at_ = now;
  for (LongHolders* holders : {all_holders_.get(), local_holders_.get(), remote_holders_.get()}) {
    holders->clear();
  }
  const double limit = Seconds(limits_.wait_limit).count();
  for (Body* body : bodies_) {
    if (!body->reading() || body->held() + body->promised() == 0) continue;
    const Judgement judgement = judge(*body, now);
    if (!keeps_longer(judgement, limit)) continue;
    all_holders_->add(*body, judgement);
    (body->local() ? local_holders_ : remote_holders_)->add(*body, judgement);
  }
  for (LongHolders* holders : {all_holders_.get(), local_holders_.get(), remote_holders_.get()}) {
    holders->order();
  }
}

// ---- Changing what is held ----------------------------------------------------------------

BodyLedger::BodyLedger(Limits limits)
    : limits_(limits),
      all_holders_(std::make_unique<LongHolders>()),
      local_holders_(std::make_unique<LongHolders>()),
      remote_holders_(std::make_unique<LongHolders>()) {}

BodyLedger::~BodyLedger() = default;

void BodyLedger::set_held(Body& body, std::uint64_t held) {
  for (Tally* tally : tallies_of(body)) {
    tally->held = tally->held - body.held_ + held;
    if (body.wait_) tally->waiting = tally->waiting - body.held_ + held;
  }
  body.held_ = held;
  if (!body.share->waiters.empty()) refresh_line(*body.share);
}

void BodyLedger::set_promised(Body& body, std::uint64_t promised) {
  for (Tally* tally : tallies_of(body))
    tally->promised = tally->promised - body.promised_ + promised;
  body.promised_ = promised;
}

// Keeps the meter's idea of whether its client may send, and when the body first held room
// of its own, in line with the body.
void BodyLedger::recount(Body& body, Time now) {
  body.meter_.set_active(body.may_send(), now);
  if (!body.held_since_ && body.reading() && body.held_ > body.fixed) body.held_since_ = now;
}

void BodyLedger::grant(Body& body, std::size_t bytes, Time now) {
  set_promised(body, body.promised_ - std::min<std::uint64_t>(bytes, body.promised_));
  body.given_ += bytes;
  set_held(body, body.fixed + std::max(body.given(), body.arrived()));
  recount(body, now);
}

void BodyLedger::leave(Body& body, Body::Phase phase, std::uint64_t held, Time now) {
  if (body.wait_) finish_wait(body, std::unexpected(NoRoom::Ended));
  set_promised(body, 0);
  body.phase_ = phase;
  set_held(body, held);
  recount(body, now);
}

// ---- Room -----------------------------------------------------------------------------------

// What `body` may take of `bytes` now: all of them, or what is free when that is worth
// handing over; 0 otherwise. What it was promised it has; the rest comes from the room
// outside the kept room.
std::size_t BodyLedger::grantable(const Body& body, std::size_t bytes) const {
  const std::uint64_t room = std::min<std::uint64_t>(bytes, body.promised_ + room_of(body, false));
  return room >= std::min(bytes, kLeastGrant) ? static_cast<std::size_t>(room) : 0;
}

// Lets `body` into the kept room to take `bytes` when it can finish there: its promise grows
// to kept_room_for when that fits every bound. True when it holds a promise then.
bool BodyLedger::let_finish(Body& body, std::size_t bytes, Time now) {
  const std::optional<std::uint64_t> kept = kept_room_for(body, bytes, now);
  if (kept && *kept > body.promised_ && !lack_of(body, *kept - body.promised_, true).any()) {
    set_promised(body, *kept);
  }
  return body.promised_ > 0;
}

// What `body` may take of `bytes` without ending another body's request: what is free, or
// from the kept room when it can finish there (a body that does already, as its window
// grows, before it takes less than it asked).
std::size_t BodyLedger::at_once(Body& body, std::size_t bytes, Time now) {
  const std::size_t room = grantable(body, bytes);
  if (room == bytes || (room > 0 && body.promised_ == 0)) return room;
  if (let_finish(body, bytes, now)) return grantable(body, bytes);
  return room;
}

// The bodies that may give room back to `body` for `lack`: those counted in the narrowest
// bound that lacks (so in every bound that lacks) and, for a remote peer, remote peers'
// only; judged at the last look, or now for a connection's share.
BodyLedger::LongHolders& BodyLedger::pool_for(const Body& body, const Lack& lack,
                                              LongHolders& scratch, Time now) {
  Bound::Level level = *lack.level;
  if (!body.local() && level == Bound::Level::Server) level = Bound::Level::Place;
  switch (level) {
    case Bound::Level::Share: {
      scratch.clear();
      const double limit = Seconds(limits_.wait_limit).count();
      for (Body* other : body.share->bodies) {
        if (!other->reading() || other->held() + other->promised() == 0) continue;
        const Judgement judgement = judge(*other, now);
        if (keeps_longer(judgement, limit)) scratch.add(*other, judgement);
      }
      scratch.order();
      return scratch;
    }
    case Bound::Level::Place:
      return body.local() ? *local_holders_ : *remote_holders_;
    case Bound::Level::Server:
      break;
  }
  return *all_holders_;
}

// Ends the requests of the bodies that would keep their room longest, longer than the wait
// limit and than twice what `body` would, when together they make room for `bytes` more of
// it, outside the kept room or, should it finish there, in the kept room; true when it fits
// then (at_once).
bool BodyLedger::make_room(Body& body, std::size_t bytes, Time now, Effects& effects) {
  const Lack lack = lack_of(body, past(bytes, body.promised_), false);
  if (!lack.any()) return true;
  if (take_back(body, lack, now, effects)) return true;
  const std::optional<std::uint64_t> kept = kept_room_for(body, bytes, now);
  if (!kept || *kept <= body.promised_) return false;
  const Lack kept_lack = lack_of(body, *kept - body.promised_, true);
  return !kept_lack.any() || take_back(body, kept_lack, now, effects);
}

// Ends the requests of the bodies that would keep their room longest, longer than the wait
// limit and than twice what `body` would, of those that may give room back to it for
// `lack`, when together they make enough; true then. Nobody is ended for nothing.
bool BodyLedger::take_back(Body& body, const Lack& lack, Time now, Effects& effects) {
  pressed_ = true;  // room is lacked: the bodies are judged again soon
  const double threshold =
      std::max(Seconds(limits_.wait_limit).count(), kHoldMargin * own_hold(body, now));
  LongHolders scratch;
  LongHolders& pool = pool_for(body, lack, scratch, now);
  if (pool.freed_by_longer_than(threshold) < lack.bytes) return false;
  std::vector<std::pair<Body*, Judgement>> ending;
  std::uint64_t freed = 0;
  for (const LongHolders::Entry& entry : pool.longer_than(threshold)) {
    if (freed >= lack.bytes) break;
    Body& other = *entry.body;
    if (&other == &body || !other.reading()) continue;
    const Judgement judgement = judge(other, now);
    if (!keeps_longer(judgement, threshold)) continue;
    ending.emplace_back(&other, judgement);
    freed += other.held() + other.promised();
  }
  if (freed < lack.bytes) return false;
  for (const auto& [other, judgement] : ending) end_body(*other, judgement, now, effects);
  return true;
}

void BodyLedger::end_body(Body& body, const Judgement& judgement, Time now, Effects& effects) {
  effects.push_back({body.shared_from_this(), Effect::Kind::Ended, body.held(), judgement.rate});
  leave(body, Body::Phase::Ended, 0, now);
}

// Up to `bytes` more of `body`: at once, in the kept room when it can finish there, or after
// ending the requests of bodies that would keep their room longer; the room taken, 0 when
// none.
std::size_t BodyLedger::attempt(Body& body, std::size_t bytes, Time now, Effects& effects) {
  std::size_t room = at_once(body, bytes, now);
  if (room == 0 && make_room(body, bytes, now, effects)) room = at_once(body, bytes, now);
  if (room > 0) grant(body, room, now);
  return room;
}

// ---- Waiting --------------------------------------------------------------------------------

void BodyLedger::start_waiting(Body& body, std::size_t bytes, Time now) {
  Share& share = *body.share;
  body.outcome_.reset();
  body.wait_ = Body::Wait{bytes, {body.need(), next_serial_++}, now, now + limits_.wait_limit, {}};
  body.wait_->by_end = by_end_.insert(by_end_.end(), &body);
  for (Tally* tally : tallies_of(body)) tally->waiting += body.held_;
  share.waiters.insert(&body);
  if (!share.listed) {
    share.listed = true;
    share.in_waiting = waiting_shares_.insert(waiting_shares_.end(), &share);
  }
  refresh_line(share);
}

void BodyLedger::finish_wait(Body& body, std::expected<std::size_t, NoRoom> outcome) {
  Share& share = *body.share;
  if (share.in_line == &body) {
    line_of(share).erase(&body);
    share.in_line = nullptr;
  }
  share.waiters.erase(&body);
  by_end_.erase(body.wait_->by_end);
  for (Tally* tally : tallies_of(body)) tally->waiting -= body.held_;
  body.wait_.reset();
  body.outcome_ = outcome;
  if (share.waiters.empty() && share.listed) {
    waiting_shares_.erase(share.in_waiting);
    share.listed = false;
  }
  refresh_line(share);
}

// Puts the share's first waiter in its place's line when the share has room for it, and
// takes it out when not.
void BodyLedger::refresh_line(Share& share) {
  Waiters& line = line_of(share);
  if (share.in_line) {
    line.erase(share.in_line);
    share.in_line = nullptr;
  }
  if (share.waiters.empty()) return;
  Body* first = *share.waiters.begin();
  const std::uint64_t room = first->promised_ + bounds_of(*first)[0].room(false);
  if (room >= std::min(first->wait_->wanted, kLeastGrant)) {
    line.insert(first);
    share.in_line = first;
  }
}

void BodyLedger::hand_over(Body& body, std::size_t bytes, Time now, Effects& effects) {
  finish_wait(body, bytes);
  grant(body, bytes, now);
  effects.push_back({body.shared_from_this(), Effect::Kind::Granted, body.held()});
}

// Its request is answered that the server holds too many bodies: its room comes back now.
void BodyLedger::refuse(Body& body, Time now, Effects& effects) {
  effects.push_back(
      {body.shared_from_this(), Effect::Kind::Refused, body.held(), 0, now - body.wait_->began});
  finish_wait(body, std::unexpected(NoRoom::Busy));
  leave(body, Body::Phase::Ended, 0, now);
}

// Hands room to the waiters of each line in turn while the first of them fits; the machine's
// own clients' first.
void BodyLedger::serve_waiters(Time now, Effects& effects) {
  for (Waiters& line : lines_) {
    while (!line.empty()) {
      Body& first = **line.begin();
      const std::size_t room = at_once(first, first.wait_->wanted, now);
      if (room == 0) break;
      hand_over(first, room, now, effects);
    }
  }
}

// When the bodies in the way of `head` that do not wait (which may free room by themselves:
// as they are sent, become whole and are answered) do not hold what it lacks in the bound
// that holds it, with what is kept there for those of its connection that came before it,
// the waiters after it in turn give up their waits, as at their end, the last first, until
// what they hold makes enough room for it: so bodies that wait on each other go on. Those of
// its connection when its share holds it (the youngest first), else those of its place's line
// (those that need the most first).
void BodyLedger::give_way(Body& head, Time now, Effects& effects) {
  const std::size_t least = std::min(head.wait_->wanted, kLeastGrant);
  const Lack lack = lack_of(head, past(least, head.promised_), false);
  if (!lack.any()) return;
  const Bound bound = bounds_of(head)[static_cast<std::size_t>(*lack.level)];
  if (bound.tally->counted() - bound.tally->waiting + bound.reserved >= lack.bytes) return;
  std::vector<Body*> giving;
  std::uint64_t freed = 0;
  const auto give_up_after = [&](const auto& waiters) {
    for (auto it = waiters.rbegin(); it != waiters.rend() && *it != &head && freed < lack.bytes;
         ++it) {
      giving.push_back(*it);
      freed += (*it)->held_ + (*it)->promised_;
    }
  };
  if (*lack.level == Bound::Level::Share) {
    give_up_after(head.share->waiters);
  } else {
    give_up_after(line_of(*head.share));
  }
  for (Body* other : giving) refuse(*other, now, effects);
}

// ---- Operations -----------------------------------------------------------------------------

void BodyLedger::open(const std::shared_ptr<Body>& body, Time now) {
  body->meter_ = ProgressMeter(now);
  body->in_ledger_ = bodies_.insert(bodies_.end(), body.get());
  body->in_share_ = body->share->bodies.insert(body->share->bodies.end(), body.get());
  body->open_ = true;
  body->age_ = next_age_++;
}

bool BodyLedger::open_stream(const std::shared_ptr<Body>& body, std::size_t first_window, Time now,
                             Effects& effects) {
  open(body, now);
  Body& opened = *body;
  // A stream without a body holds its cost until it is closed, as a whole body does.
  if (first_window == 0) opened.phase_ = Body::Phase::Whole;
  // Too young to judge, it may take them from the kept room, as its window; and what the
  // streams of its connection that came before it still need is no bound on what it may send
  // unasked, which is small (should they then wait on each other, it gives way).
  // A remote peer's stream that finds no room is refused. The machine's own streams are
  // not: a client may send its first window unasked whatever the server holds, and a refused
  // stream would leave the machine's own small requests without an answer while its own large
  // ones fill the budget; what they take past the bounds is their cost and first window.
  const std::size_t bytes = opened.fixed + first_window;
  const Lack lack = lack_of(opened, bytes, true, Elders::Anyhow);
  if (lack.any() && !take_back(opened, lack, now, effects) && !opened.local()) {
    close(opened, now, effects);
    return false;
  }
  opened.given_ = first_window;
  set_held(opened, bytes);
  recount(opened, now);
  serve_waiters(now, effects);  // what bodies ended for it gave back past its need
  return true;
}

void BodyLedger::begin(Body& body, std::uint64_t most, BodyLength length) {
  body.most_ = most;
  body.length_ = length;
}

void BodyLedger::note_arrived(Body& body, std::size_t bytes, Time now) {
  if (!body.reading() || bytes == 0) return;
  body.arrived_ += bytes;
  body.meter_.note_bytes(bytes, now);
  // Bytes beyond the room it was given count all the same.
  if (body.fixed + body.arrived() > body.held_) set_held(body, body.fixed + body.arrived());
  recount(body, now);
  judge(body, now);  // notes when it is first judged to finish within the wait limit
}

void BodyLedger::take_back_given(Body& body, std::size_t bytes, Time now, Effects& effects) {
  if (!body.reading() || bytes == 0) return;
  body.given_ -= std::min<std::uint64_t>(bytes, body.given());
  set_held(body, body.fixed + std::max(body.given(), body.arrived()));
  recount(body, now);
  serve_waiters(now, effects);
}

BodyLedger::Step BodyLedger::take_step(Body& body, Time now) {
  const std::uint64_t need = body.need();
  if (!body.reading() || need == 0) return {};
  const std::uint64_t unfilled = body.given() > body.arrived() ? body.given() - body.arrived() : 0;
  const std::size_t window = tuned_window(body, now);
  body.growing_ = window > body.window();
  if (unfilled >= window / 2) return {};
  body.window_ = window;
  Step step;
  step.asked = within_bounds(
      body, static_cast<std::size_t>(std::min<std::uint64_t>(window - unfilled, need)));
  step.taken = at_once(body, step.asked, now);
  if (step.taken > 0) grant(body, step.taken, now);
  return step;
}

std::size_t BodyLedger::take_at_once(Body& body, std::size_t bytes, Time now) {
  if (!body.reading()) return 0;
  const std::size_t room = at_once(body, within_bounds(body, bytes), now);
  if (room > 0) grant(body, room, now);
  return room;
}

std::size_t BodyLedger::take(Body& body, std::size_t bytes, Time now, Effects& effects) {
  if (!body.reading()) {
    body.outcome_ = std::unexpected(NoRoom::Ended);
    return 0;
  }
  const std::size_t asked = within_bounds(body, bytes);
  if (const std::size_t room = attempt(body, asked, now, effects)) {
    body.outcome_ = room;
    serve_waiters(now, effects);
    return room;
  }
  start_waiting(body, asked, now);
  serve_waiters(now, effects);
  if (body.wait_) give_way(body, now, effects);
  serve_waiters(now, effects);
  if (!body.wait_ && body.outcome_ && *body.outcome_) return **body.outcome_;
  return 0;
}

void BodyLedger::stop_waiting(Body& body, Time now, Effects& effects) {
  if (!body.wait_) return;
  finish_wait(body, std::unexpected(NoRoom::ClientLeft));
  serve_waiters(now, effects);
}

void BodyLedger::complete(Body& body, std::size_t size, Time now, Effects& effects) {
  if (!body.reading()) return;
  leave(body, Body::Phase::Whole, body.fixed + size, now);
  serve_waiters(now, effects);
}

void BodyLedger::drop_bytes(Body& body, Time now, Effects& effects) {
  if (!body.open_) return;
  leave(body, body.ended() ? Body::Phase::Ended : Body::Phase::Whole, body.ended() ? 0 : body.fixed,
        now);
  serve_waiters(now, effects);
}

void BodyLedger::close(Body& body, Time now, Effects& effects) {
  if (!body.open_) return;
  body.open_ = false;
  bodies_.erase(body.in_ledger_);
  body.share->bodies.erase(body.in_share_);
  leave(body, Body::Phase::Ended, 0, now);
  serve_waiters(now, effects);
}

// ---- Looks ----------------------------------------------------------------------------------

std::optional<Time> BodyLedger::next_look() const {
  if (by_end_.empty() && !pressed_) return std::nullopt;
  return looked_at_ ? *looked_at_ + kRecheck : Time::min();
}

std::optional<Time> BodyLedger::next_wait_end() const {
  if (by_end_.empty()) return std::nullopt;
  return by_end_.front()->wait_->ends;
}

void BodyLedger::expire(Time now, Effects& effects) {
  if (by_end_.empty() || by_end_.front()->wait_->ends > now) return;
  while (!by_end_.empty() && by_end_.front()->wait_->ends <= now) {
    refuse(*by_end_.front(), now, effects);
  }
  serve_waiters(now, effects);
}

void BodyLedger::look(Time now, Effects& effects) {
  judge_all(now);
  expire(now, effects);
  serve_waiters(now, effects);
  // Room taken back for the first waiters of each line in turn, as for a body that asks; the
  // first of all gives way when nothing in its way can serve it.
  for (Waiters& line : lines_) {
    std::vector<Body*> first;
    for (Body* waiter : line) {
      if (first.size() == kTakeBackTries) break;
      first.push_back(waiter);
    }
    for (Body* waiter : first) {
      if (!waiter->wait_ || waiter->share->in_line != waiter) continue;
      const std::size_t wanted = waiter->wait_->wanted;
      if (make_room(*waiter, wanted, now, effects)) {
        if (const std::size_t room = at_once(*waiter, wanted, now)) {
          hand_over(*waiter, room, now, effects);
        }
      } else if (waiter == first.front()) {
        give_way(*waiter, now, effects);
      }
    }
  }
  // The first waiters of shares that have no room for them.
  std::vector<Share*> held_by_shares;
  for (Share* share : waiting_shares_) {
    if (!share->in_line) held_by_shares.push_back(share);
  }
  for (Share* share : held_by_shares) {
    if (share->waiters.empty() || share->in_line) continue;
    Body& first = **share->waiters.begin();
    const std::size_t wanted = first.wait_->wanted;
    if (!make_room(first, wanted, now, effects)) {
      give_way(first, now, effects);
    } else if (const std::size_t room = at_once(first, wanted, now)) {
      hand_over(first, room, now, effects);
    }
  }
  serve_waiters(now, effects);
  pressed_ = false;  // what was lacked since the last look was looked for now
}

}  // namespace tesmari::net
