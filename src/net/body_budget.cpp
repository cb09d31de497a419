#include "net/body_budget.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "net/completion_tokens.hpp"
#include "net/progress_meter.hpp"
#include "util/log.hpp"

namespace tesmari::net {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using Account = BodyRoom::Account;
using Share = ConnectionBodyBudget::Share;

constexpr std::string_view kBudgetLogTarget = "tesmari::net::server";
// A body that brought nothing for this much of the time it was free to send is stalled: it
// gives its room back before those that merely take long.
constexpr Clock::duration kStalledAfter = std::chrono::milliseconds(500);
// How often the first waiter judges the bodies again; a judgement is used for as long.
constexpr Clock::duration kRecheck = std::chrono::milliseconds(250);
// A body gives its room back only to one that would keep room this many times less long.
constexpr double kHoldMargin = 2;
// A body's window holds what it brings in this much time.
constexpr Seconds kWindowTime{0.5};
// The least room worth handing over when less than was asked for is free.
constexpr std::size_t kLeastGrant = BodyBudget::kFirstWindow;
constexpr double kForever = std::numeric_limits<double>::infinity();

// How long a body would keep its room, from what it brought over the last second of the
// time it was free to send.
struct Judgement {
  bool judged = false;  // free to send for a whole window; too young to judge before
  bool stalled = false;
  Clock::duration quiet{};  // of the time it was free to send, since its last byte
  double rate = 0;          // bytes a second
  double hold = 0;          // seconds; kForever when it brings nothing
};

// Whether `judgement` is of a body that would keep its room longer than `hold` seconds.
bool keeps_longer(const Judgement& judgement, double hold) {
  return judgement.judged && judgement.hold > hold;
}

// The order in which waiters get room: nearest to whole first, then in the order they came.
struct WaitKey {
  std::uint64_t need = 0;
  std::uint64_t serial = 0;
  auto operator<=>(const WaitKey&) const = default;
};

struct InTurn {
  bool operator()(const Account* a, const Account* b) const;
};
using Waiters = std::set<Account*, InTurn>;

// The bodies that would keep their room longer than the wait limit as of the last look, in
// the order they give it back: the longest holders first, those that stalled (for ever)
// the longest quiet first. The room they held then is summed, so that whether they can make
// enough is known without walking them.
class LongHolders {
 public:
  struct Entry {
    Account* account;
    double hold;
    Clock::duration quiet;
    std::size_t held;
  };

  void clear() {
    entries_.clear();
    held_before_.assign(1, 0);
    first_ = 0;
  }
  void add(Account* account, const Judgement& judgement, std::size_t held) {
    entries_.push_back({account, judgement.hold, judgement.quiet, held});
  }
  void order() {
    std::ranges::sort(entries_, [](const Entry& a, const Entry& b) {
      return a.hold != b.hold ? a.hold > b.hold : a.quiet > b.quiet;
    });
    held_before_.assign(1, 0);
    for (const Entry& entry : entries_) held_before_.push_back(held_before_.back() + entry.held);
  }
  // What those that would keep their room longer than `hold` held at the look.
  std::uint64_t held_longer_than(double hold) const {
    const auto end =
        std::partition_point(entries_.begin() + static_cast<std::ptrdiff_t>(first_), entries_.end(),
                             [hold](const Entry& entry) { return entry.hold > hold; });
    return held_before_[static_cast<std::size_t>(end - entries_.begin())] - held_before_[first_];
  }
  // The entries in order, after dropping those at the front for which `gone` holds: bodies
  // that will never give room back again.
  template <typename Gone>
  std::span<const Entry> live(Gone gone) {
    while (first_ < entries_.size() && gone(*entries_[first_].account)) ++first_;
    return std::span<const Entry>(entries_).subspan(first_);
  }

 private:
  std::vector<Entry> entries_;
  std::vector<std::uint64_t> held_before_ = {0};  // [i]: what entries_[0, i) held
  std::size_t first_ = 0;                         // entries before it are gone
};

}  // namespace

struct ConnectionBodyBudget::Share {
  explicit Share(std::string peer_address) : peer(std::move(peer_address)) {}

  const std::string peer;
  // Guarded by the budget's mutex.
  std::size_t held = 0;
  std::size_t sending = 0;        // bodies whose client may send
  std::size_t whole_holding = 0;  // whole bodies that hold room until they are answered
  Waiters waiters;                // its bodies that wait for room, in turn
  // Its first waiter while it is in the budget's line (the share has room for it).
  Account* in_line = nullptr;
  // The body that may go past the share because every other body of the connection waits.
  Account* breaker = nullptr;
  LongHolders long_holders;  // of its bodies, as of the budget's last look
  // As of the budget's last look: one of its bodies frees room by itself.
  bool moving = false;
  bool seen = false;  // met in the look in progress
  // Counts bytes arriving into its bodies and room they give back: a wait for its room
  // starts again while this moves.
  std::uint64_t moved = 0;
};

struct BodyRoom::Account {
  Account(std::shared_ptr<Share> owner, asio::any_io_executor body_executor,
          std::function<void()> end_request, Clock::time_point now)
      : share(std::move(owner)),
        executor(std::move(body_executor)),
        end(std::move(end_request)),
        meter(now) {}

  // Constant after construction.
  const std::shared_ptr<Share> share;
  const asio::any_io_executor executor;
  const std::function<void()> end;

  // Changed under the budget's mutex; those that are atomic are also read without it, by
  // the body's reader. The room it holds is what its client may send, or what came when
  // that is more (a client that sent before it learnt of a smaller window).
  std::size_t held = 0;
  std::atomic<std::uint64_t> given = 0;  // what its client may send in all
  std::atomic<std::uint64_t> arrived = 0;
  std::optional<std::uint64_t> most;  // set when its reader begins
  BodyLength length = BodyLength::Declared;
  bool whole = false;
  std::atomic<bool> ended = false;
  bool released = false;  // its room is gone; kept only while the last look's lists name it
  bool listed = false;    // named in the last look's lists
  // It may go past the admitted room until it is whole: the budget holds its need.
  bool finishing = false;
  bool sending = false;                                        // counted in `sending`
  bool holding_whole = false;                                  // counted in `whole_holding`
  std::atomic<std::size_t> window = BodyBudget::kFirstWindow;  // at its last step
  // Its window would grow, as of the last look at it: its next step may be due before
  // half its window is left.
  std::atomic<bool> growing = true;
  ProgressMeter meter;
  std::uint64_t arrivals = 0;  // times bytes of it arrived: its own part of the moved counts
  std::list<Account*>::iterator in_all;
  // While its reader waits for room: how much, when it came, what was handed over, and the
  // timer that the waiting reader sleeps on (cancelled, on its executor, to wake it).
  bool waiting = false;
  std::size_t wanted = 0;
  WaitKey turn;
  std::size_t granted = 0;
  std::shared_ptr<asio::steady_timer> wake;
  std::list<Account*>::iterator in_arrivals;

  // What it still needs to be whole; 0 before its reader began.
  std::uint64_t need() const { return most && *most > given ? *most - given : 0; }
  // Whether its client may send: it has room it has not filled.
  bool may_send() const { return !whole && !ended && given > arrived; }
};

bool InTurn::operator()(const Account* a, const Account* b) const {
  return a->turn < b->turn;
}

struct BodyBudget::State {
  State(std::size_t total_bytes, std::size_t per_connection_bytes, std::chrono::milliseconds wait,
        BodyBudget::Now clock)
      : total(total_bytes),
        per_connection(per_connection_bytes),
        admitted(total_bytes - std::min(per_connection_bytes, total_bytes / 2)),
        wait_limit(wait),
        now(std::move(clock)) {}

  ~State() {
    for (Account* account : released) delete account;
  }

  // Constant after construction.
  const std::size_t total;
  const std::size_t per_connection;
  const std::size_t admitted;  // what bodies are let in up to; the rest is kept
  const std::chrono::milliseconds wait_limit;
  const BodyBudget::Now now;  // for progress

  std::mutex mutex;
  // Guarded by mutex.
  std::size_t held = 0;
  std::size_t sending = 0;
  std::size_t whole_holding = 0;
  std::size_t finishing = 0;   // bodies that go past the admitted room
  std::uint64_t promised = 0;  // what they still need, in all
  std::list<Account*> accounts;
  std::list<Account*> arrivals;  // the waiters, in the order they began: the first looks
  Waiters line;                  // the first waiter of each share that has room for it
  std::uint64_t next_serial = 0;
  std::uint64_t moved = 0;  // as the shares' count, over all of them
  // The last look: when, its long holders, and whether some body freed room by itself.
  std::optional<Clock::time_point> looked_at;
  LongHolders long_holders;
  bool moving = false;
  std::vector<Share*> shares_seen;
  // Released accounts that the last look's lists name, deleted at the next look.
  std::vector<Account*> released;
  // WARNs of the change in progress, logged once the mutex is released.
  std::vector<std::string> warnings;
};

namespace {

using State = BodyBudget::State;

// The budget's mutex, held for a change that may end requests or refuse one: their WARNs
// are logged once it is released, so that no body waits for the log.
class ChangeLock {
 public:
  explicit ChangeLock(State& state) : state_(state), lock_(state.mutex) {}
  ~ChangeLock() {
    std::vector<std::string> warnings = std::exchange(state_.warnings, {});
    lock_.unlock();
    for (const std::string& warning : warnings) log::warn(kBudgetLogTarget, "{}", warning);
  }
  ChangeLock(const ChangeLock&) = delete;
  ChangeLock& operator=(const ChangeLock&) = delete;

 private:
  State& state_;
  std::unique_lock<std::mutex> lock_;
};

double wait_seconds(const State& state) {
  return Seconds(state.wait_limit).count();
}

// ---- Judging (REQUIRES: mutex held) ---------------------------------------------------

// What `account` may still bring: what it announced and has not brought; a body of unknown
// length is taken to have as much still to come as it brought, up to its limit.
std::uint64_t expected_remaining(const Account& account) {
  if (!account.most || *account.most <= account.arrived) return 0;
  const std::uint64_t left = *account.most - account.arrived;
  if (account.length == BodyLength::Declared) return left;
  return std::min<std::uint64_t>(
      left, std::max<std::uint64_t>(account.arrived, BodyBudget::kFirstWindow));
}

Judgement judge(const Account& account, Clock::time_point now) {
  const ProgressMeter::Reading reading = account.meter.read(now);
  if (reading.active < ProgressMeter::kWindow) return {};
  Judgement judgement;
  judgement.judged = true;
  judgement.rate = reading.rate();
  judgement.quiet = reading.since_last_byte;
  judgement.stalled = judgement.quiet >= kStalledAfter;
  judgement.hold = judgement.stalled || judgement.rate <= 0
                       ? kForever
                       : static_cast<double>(expected_remaining(account)) / judgement.rate;
  return judgement;
}

// How long `account` would keep the room it asks for; nothing while too young to judge.
double own_hold(const Account& account, Clock::time_point now) {
  const Judgement judgement = judge(account, now);
  return judgement.judged ? judgement.hold : 0;
}

// Judges every body afresh: those that would keep their room longer than the wait limit,
// in all and for each connection, and whether some body frees room by itself (is whole,
// to be answered, or sends and would not keep its room that long), in all and for each
// connection.
void look_at_bodies(State& state, Clock::time_point now) {
  state.long_holders.clear();
  for (Account* account : state.released) account->share->long_holders.clear();
  for (Account* account : state.accounts) {
    Share& share = *account->share;
    share.long_holders.clear();
    share.moving = false;
    share.seen = false;
  }
  for (Account* account : state.released) delete account;
  state.released.clear();
  state.shares_seen.clear();
  state.moving = false;
  const double limit = wait_seconds(state);
  for (Account* account : state.accounts) {
    account->listed = false;
    if (account->ended) continue;
    Share& share = *account->share;
    if (!share.seen) {
      share.seen = true;
      state.shares_seen.push_back(&share);
    }
    if (account->whole) {
      if (account->held > 0) state.moving = share.moving = true;
      continue;
    }
    const Judgement judgement = judge(*account, now);
    const bool long_holder = keeps_longer(judgement, limit);
    if (account->may_send() && !long_holder) state.moving = share.moving = true;
    if (long_holder && account->held > 0) {
      state.long_holders.add(account, judgement, account->held);
      share.long_holders.add(account, judgement, account->held);
      account->listed = true;
    }
  }
  state.long_holders.order();
  for (Share* share : state.shares_seen) share->long_holders.order();
  state.looked_at = now;
}

// The window `account` may send ahead now: about what it brings in kWindowTime, from the
// first window up to the largest, and at most four times its window at its last step.
std::size_t tuned_window(const Account& account, Clock::time_point now) {
  const double by_rate = account.meter.read(now).rate() * kWindowTime.count();
  const std::size_t ceiling = std::min(BodyBudget::kLargestWindow, 4 * account.window.load());
  return std::clamp(static_cast<std::size_t>(std::min(by_rate, double(ceiling))),
                    BodyBudget::kFirstWindow, ceiling);
}

// ---- Changing what is held (REQUIRES: mutex held) ------------------------------------

// Keeps the counts of bodies that send or hold a whole body, and the meter's idea of when
// the client may send, in line with the account.
void note_change(State& state, Account& account, Clock::time_point now) {
  Share& share = *account.share;
  const bool sending = account.may_send();
  account.meter.set_active(sending, now);
  if (sending != account.sending) {
    account.sending = sending;
    state.sending = sending ? state.sending + 1 : state.sending - 1;
    share.sending = sending ? share.sending + 1 : share.sending - 1;
  }
  const bool holding_whole = account.whole && !account.ended && account.held > 0;
  if (holding_whole != account.holding_whole) {
    account.holding_whole = holding_whole;
    state.whole_holding = holding_whole ? state.whole_holding + 1 : state.whole_holding - 1;
    share.whole_holding = holding_whole ? share.whole_holding + 1 : share.whole_holding - 1;
  }
}

// Whether `share` has room for its waiter `account` to take the least worth handing over.
bool share_has_room(const State& state, const Share& share, const Account& account) {
  return share.breaker == &account || account.finishing ||
         share.held + std::min(account.wanted, kLeastGrant) <= state.per_connection;
}

// Puts the share's first waiter in the line when the share has room for it, and takes it
// out when not.
void refresh_line(State& state, Share& share) {
  if (share.in_line) {
    state.line.erase(share.in_line);
    share.in_line = nullptr;
  }
  if (share.waiters.empty()) return;
  Account* first = *share.waiters.begin();
  if (share_has_room(state, share, *first)) {
    state.line.insert(first);
    share.in_line = first;
  }
}

// Bytes arrived into `share`'s bodies or room came back from them: what its waiters, and
// those of the server, wait for moves.
void note_moved(State& state, Share& share) {
  ++share.moved;
  ++state.moved;
}

void set_held(State& state, Account& account, std::size_t held) {
  Share& share = *account.share;
  if (held < account.held) note_moved(state, share);
  state.held = state.held - account.held + held;
  share.held = share.held - account.held + held;
  account.held = held;
  if (!share.waiters.empty()) refresh_line(state, share);
}

void start_finishing(State& state, Account& account) {
  account.finishing = true;
  ++state.finishing;
  state.promised += account.need();
}

// A body that needs no more room stops going past a bound.
void drop_breaks(State& state, Account& account) {
  Share& share = *account.share;
  if (account.finishing) {
    account.finishing = false;
    --state.finishing;
    state.promised -= account.need();
  }
  if (share.breaker == &account) share.breaker = nullptr;
  if (!share.waiters.empty()) refresh_line(state, share);
}

// Lets `account` go past the admitted room when all it still needs fits what is left of
// the kept room, and it would finish within the wait limit at the rate it brings (or is too
// young to judge); true when it may.
bool let_finish(State& state, Account& account, Clock::time_point now) {
  if (account.finishing) return true;
  const std::uint64_t need = account.need();
  if (need == 0 || state.held + state.promised + need > state.total) return false;
  if (keeps_longer(judge(account, now), wait_seconds(state))) return false;
  start_finishing(state, account);
  return true;
}

void grant(State& state, Account& account, std::size_t bytes, Clock::time_point now) {
  const std::uint64_t need_before = account.need();
  account.given += bytes;
  if (account.finishing) state.promised -= need_before - account.need();
  set_held(state, account,
           static_cast<std::size_t>(std::max(account.given.load(), account.arrived.load())));
  note_change(state, account, now);
}

std::size_t room_in_share(const State& state, const Account& account) {
  if (account.share->breaker == &account || account.finishing) {
    return std::numeric_limits<std::size_t>::max();
  }
  return state.per_connection - std::min(account.share->held, state.per_connection);
}

// Within the admitted room and short of what the finishing bodies still need; without
// bound for a finishing body.
std::size_t room_in_total(const State& state, const Account& account) {
  if (account.finishing) return std::numeric_limits<std::size_t>::max();
  const std::uint64_t promised_or_held = state.held + state.promised;
  const std::uint64_t below_total =
      promised_or_held < state.total ? state.total - promised_or_held : 0;
  const std::uint64_t below_admitted =
      state.held < state.admitted ? state.admitted - state.held : 0;
  return static_cast<std::size_t>(std::min(below_total, below_admitted));
}

// What `account` may take of `bytes` now: all of them, or what is free when that is worth
// handing over; 0 otherwise.
std::size_t grantable(const State& state, const Account& account, std::size_t bytes) {
  const std::size_t room =
      std::min({bytes, room_in_share(state, account), room_in_total(state, account)});
  return room >= std::min(bytes, kLeastGrant) ? room : 0;
}

// What `account` may take of `bytes` without ending another body's request: what is free,
// or all of them past the admitted room when it can finish there. Only the server's total
// lets a body finish: one held by its connection's share waits for that share.
std::size_t at_once(State& state, Account& account, std::size_t bytes, Clock::time_point now) {
  if (const std::size_t room = grantable(state, account, bytes)) return room;
  if (room_in_share(state, account) >= std::min(bytes, kLeastGrant) &&
      let_finish(state, account, now)) {
    return bytes;
  }
  return 0;
}

// ---- Waiting (REQUIRES: mutex held) ---------------------------------------------------

void wake(Account& account) {
  asio::post(account.wake->get_executor(), [timer = account.wake] { timer->cancel(); });
}

void start_waiting(State& state, Account& account, std::size_t bytes) {
  account.waiting = true;
  account.wanted = bytes;
  account.granted = 0;
  account.turn = WaitKey{account.need(), state.next_serial++};
  account.in_arrivals = state.arrivals.insert(state.arrivals.end(), &account);
  account.share->waiters.insert(&account);
  refresh_line(state, *account.share);
}

// Takes a waiting account out of the queues; the one behind it, when it becomes the first,
// is woken to take over the looks.
void stop_waiting(State& state, Account& account) {
  if (!account.waiting) return;
  Share& share = *account.share;
  const bool first = state.arrivals.front() == &account;
  state.arrivals.erase(account.in_arrivals);
  if (share.in_line == &account) {
    state.line.erase(&account);
    share.in_line = nullptr;
  }
  share.waiters.erase(&account);
  account.waiting = false;
  refresh_line(state, share);
  if (first && !state.arrivals.empty()) wake(*state.arrivals.front());
}

void hand_over(State& state, Account& account, std::size_t bytes, Clock::time_point now) {
  stop_waiting(state, account);
  grant(state, account, bytes, now);
  account.granted = bytes;
  wake(account);
}

// Hands room to the waiters in turn while the first of them fits.
void serve_waiters(State& state, Clock::time_point now) {
  while (!state.line.empty()) {
    Account& first = **state.line.begin();
    std::size_t room = grantable(state, first, first.wanted);
    if (room == 0) {
      if (!let_finish(state, first, now)) return;
      room = first.wanted;
    }
    hand_over(state, first, room, now);
  }
}

// When every body that holds room waits for more, the waiter that needs least goes past
// the bound that holds it: its connection's share, or the server's total.
void break_share(State& state, Share& share) {
  if (share.breaker || share.waiters.empty()) return;
  Account& first = **share.waiters.begin();
  if (share_has_room(state, share, first)) return;
  share.breaker = &first;
  refresh_line(state, share);
}

void break_total(State& state) {
  if (state.finishing > 0 || state.line.empty()) return;
  Account& first = **state.line.begin();
  if (grantable(state, first, first.wanted) > 0) return;
  start_finishing(state, first);
}

// As a body begins to wait: a share, or the server, none of whose bodies sends or holds a
// whole body is stuck at once. Bodies that send but would keep their room long are told by
// the first waiter's looks.
void break_plain_deadlocks(State& state, Share& share) {
  if (share.sending == 0 && share.whole_holding == 0) break_share(state, share);
  if (state.sending == 0 && state.whole_holding == 0) break_total(state);
}

void end_body(State& state, Account& account, const Judgement& judgement, Clock::time_point now) {
  state.warnings.push_back(
      fmt::format("Ending a request from {}: its body held {} bytes of the request-body budget "
                  "and brought {:.0f} bytes a second, and another request needs the room",
                  account.share->peer, account.held, judgement.rate));
  const bool waited = account.waiting;
  stop_waiting(state, account);
  if (waited) wake(account);
  account.ended = true;
  drop_breaks(state, account);
  set_held(state, account, 0);
  note_change(state, account, now);
  if (account.end) asio::post(account.executor, account.end);
}

// Ends the requests of the bodies that would keep their room longest, longer than the wait
// limit and than twice what `account` would, when together they make room for `bytes`
// more of it; true when it fits then.
bool make_room(State& state, Account& account, std::size_t bytes, Clock::time_point now) {
  const auto past = [](std::uint64_t amount, std::uint64_t bound) {
    return amount > bound ? amount - bound : std::uint64_t{0};
  };
  const std::uint64_t in_total =
      account.finishing ? 0
                        : std::max(past(state.held + bytes, state.admitted),
                                   past(state.held + state.promised + bytes, state.total));
  const std::uint64_t in_share = account.finishing || account.share->breaker == &account
                                     ? 0
                                     : past(account.share->held + bytes, state.per_connection);
  if (in_total == 0 && in_share == 0) return true;
  if (!state.looked_at || now - *state.looked_at >= kRecheck || now < *state.looked_at) {
    look_at_bodies(state, now);
  }
  const double threshold = std::max(wait_seconds(state), kHoldMargin * own_hold(account, now));
  // Only the connection's own bodies give room back to its share; they free the total too.
  LongHolders& pool = in_share > 0 ? account.share->long_holders : state.long_holders;
  const std::uint64_t needed = std::max(in_total, in_share);
  if (pool.held_longer_than(threshold) < needed) return false;
  std::vector<std::pair<Account*, Judgement>> ending;
  std::uint64_t freed = 0;
  const auto gone = [](const Account& other) {
    return other.released || other.ended || other.whole;
  };
  for (const LongHolders::Entry& entry : pool.live(gone)) {
    if (freed >= needed || entry.hold <= threshold) break;
    Account& other = *entry.account;
    if (&other == &account || gone(other) || other.held == 0) continue;
    const Judgement judgement = judge(other, now);
    if (!keeps_longer(judgement, threshold)) continue;
    ending.emplace_back(&other, judgement);
    freed += other.held;
  }
  if (freed < needed) return false;  // not enough: nobody is ended for nothing
  for (const auto& [other, judgement] : ending) end_body(state, *other, judgement, now);
  return true;
}

// Up to `bytes` more of `account`: at once, past the admitted room when it can finish
// there, or after ending the requests of bodies that would keep their room longer; the
// room taken, 0 when none.
std::size_t attempt(State& state, Account& account, std::size_t bytes, Clock::time_point now) {
  std::size_t room = at_once(state, account, bytes, now);
  if (room == 0 && make_room(state, account, bytes, now)) room = grantable(state, account, bytes);
  if (room > 0) grant(state, account, room, now);
  return room;
}

// The first waiter's regular look: bodies judged afresh, room for the waiters in turn (taken
// back from long holders where it must be), then a way out for those that wait on each
// other.
void look_again(State& state, Clock::time_point now) {
  look_at_bodies(state, now);
  for (;;) {
    serve_waiters(state, now);
    if (state.line.empty()) break;
    Account& first = **state.line.begin();
    if (!make_room(state, first, first.wanted, now)) break;
    const std::size_t room = grantable(state, first, first.wanted);
    if (room == 0) break;
    hand_over(state, first, room, now);
  }
  for (Share* share : state.shares_seen) {
    if (share->waiters.empty() || share->in_line) continue;
    Account& first = **share->waiters.begin();
    if (!make_room(state, first, first.wanted, now) && !share->moving) break_share(state, *share);
  }
  if (!state.moving) break_total(state);
  serve_waiters(state, now);
}

// What a waiter waits on has moved since it last looked: bytes arrived into the other
// bodies in its way (its connection's when its share is full, else any), or room came back
// from them. Those bodies will make room or, should they keep it too long, be taken back
// from, so its wait starts again.
struct WaitProgress {
  std::uint64_t share_moved = 0;
  std::uint64_t moved = 0;

  static WaitProgress of(const State& state, const Account& account) {
    return {account.share->moved - account.arrivals, state.moved - account.arrivals};
  }
  bool moved_on(const State& state, const Account& account) {
    const bool held_by_share = !share_has_room(state, *account.share, account);
    const WaitProgress now = of(state, account);
    const bool moved_since = held_by_share ? now.share_moved != share_moved : now.moved != moved;
    *this = now;
    return moved_since;
  }
};

// A step no bound can ever take whole is asked for as what the bound can give.
std::size_t within_bounds(const State& state, std::size_t bytes) {
  return std::max<std::size_t>(1, std::min({bytes, state.admitted, state.per_connection}));
}

}  // namespace

// ---- BodyBudget -----------------------------------------------------------------------

BodyBudget::BodyBudget(std::size_t total, std::size_t per_connection,
                       std::chrono::milliseconds wait_limit, Now now)
    : state_(std::make_shared<State>(total, per_connection, wait_limit, std::move(now))) {}

std::size_t BodyBudget::held() const {
  std::lock_guard lock(state_->mutex);
  return state_->held;
}

// ---- ConnectionBodyBudget -------------------------------------------------------------

ConnectionBodyBudget::ConnectionBodyBudget(std::shared_ptr<BodyBudget> budget, std::string peer)
    : budget_(std::move(budget)), share_(std::make_shared<Share>(std::move(peer))) {}

ConnectionBodyBudget::~ConnectionBodyBudget() = default;

BodyRoom ConnectionBodyBudget::open_body(const asio::any_io_executor& executor,
                                         std::function<void()> end) {
  State& state = *budget_->state_;
  auto* account = new Account(share_, executor, std::move(end), state.now());
  std::lock_guard lock(state.mutex);
  account->in_all = state.accounts.insert(state.accounts.end(), account);
  return BodyRoom(budget_->state_, account);
}

// ---- BodyRoom ---------------------------------------------------------------------------

BodyRoom::BodyRoom(BodyRoom&& other) noexcept
    : state_(std::move(other.state_)), account_(std::exchange(other.account_, nullptr)) {}

BodyRoom& BodyRoom::operator=(BodyRoom&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    account_ = std::exchange(other.account_, nullptr);
  }
  return *this;
}

BodyRoom::~BodyRoom() {
  release();
}

void BodyRoom::release() noexcept {
  if (!account_) return;
  State& state = *state_;
  Account* const account = std::exchange(account_, nullptr);
  bool keep = false;
  {
    std::lock_guard lock(state.mutex);
    const auto now = state.now();
    stop_waiting(state, *account);
    drop_breaks(state, *account);
    set_held(state, *account, 0);
    account->ended = true;  // it sends nothing more
    account->released = true;
    note_change(state, *account, now);
    state.accounts.erase(account->in_all);
    serve_waiters(state, now);
    // The last look's lists may name it: it goes with them, at the next look.
    keep = account->listed;
    if (keep) state.released.push_back(account);
  }
  if (!keep) delete account;
  state_.reset();
}

std::uint64_t BodyRoom::given() const {
  if (!account_) return std::numeric_limits<std::uint64_t>::max();
  return account_->given.load(std::memory_order_relaxed);
}

bool BodyRoom::ended() const {
  if (!account_) return false;
  return account_->ended.load(std::memory_order_relaxed);
}

void BodyRoom::take_given(std::size_t bytes) {
  if (!account_) return;
  std::lock_guard lock(state_->mutex);
  if (account_->ended) return;
  grant(*state_, *account_, bytes, state_->now());
}

void BodyRoom::begin(std::uint64_t most, BodyLength length) {
  if (!account_) return;
  std::lock_guard lock(state_->mutex);
  account_->most = most;
  account_->length = length;
}

void BodyRoom::note_arrived(std::size_t bytes) {
  if (!account_ || bytes == 0) return;
  State& state = *state_;
  Account& account = *account_;
  std::lock_guard lock(state.mutex);
  if (account.ended) return;
  const auto now = state.now();
  account.arrived += bytes;
  account.meter.note_bytes(bytes, now);
  ++account.arrivals;
  note_moved(state, *account.share);
  if (account.arrived > account.held) set_held(state, account, account.arrived);
  note_change(state, account, now);
}

BodyRoom::Step BodyRoom::take_step() {
  if (!account_) return {};
  State& state = *state_;
  Account& account = *account_;
  // No step is due while the client may still send half its window, unless the window
  // grows; told without the lock (room handed over meanwhile only makes that more so).
  const std::uint64_t given = account.given.load(std::memory_order_relaxed);
  const std::uint64_t arrived = account.arrived.load(std::memory_order_relaxed);
  if (!account.growing.load(std::memory_order_relaxed) && given > arrived &&
      given - arrived >= account.window.load(std::memory_order_relaxed) / 2) {
    return {};
  }
  std::lock_guard lock(state.mutex);
  const std::uint64_t need = account.need();
  if (account.ended || account.whole || need == 0) return {};
  const std::uint64_t unfilled =
      account.given > account.arrived ? account.given - account.arrived : 0;
  const auto now = state.now();
  const std::size_t window = tuned_window(account, now);
  account.growing.store(window > account.window, std::memory_order_relaxed);
  if (unfilled >= window / 2) return {};
  account.window = window;
  Step step;
  step.asked = within_bounds(
      state, static_cast<std::size_t>(std::min<std::uint64_t>(window - unfilled, need)));
  step.taken = at_once(state, account, step.asked, now);
  if (step.taken > 0) grant(state, account, step.taken, now);
  return step;
}

std::size_t BodyRoom::take_at_once(std::size_t bytes) {
  if (!account_) return bytes;
  State& state = *state_;
  Account& account = *account_;
  std::lock_guard lock(state.mutex);
  if (account.ended) return 0;
  const auto now = state.now();
  const std::size_t room = at_once(state, account, within_bounds(state, bytes), now);
  if (room > 0) grant(state, account, room, now);
  return room;
}

asio::awaitable<std::expected<std::size_t, BodyRoom::NoRoom>> BodyRoom::take(
    std::size_t bytes, OneShotEvent client_gone) {
  if (!account_) co_return bytes;
  State& state = *state_;
  Account& account = *account_;
  const auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
  const Clock::time_point began = Clock::now();
  Clock::time_point given_up = began + state.wait_limit;
  WaitProgress progress;
  {
    const ChangeLock lock(state);
    if (account.ended) co_return std::unexpected(NoRoom::Ended);
    const auto now = state.now();
    if (const std::size_t room = attempt(state, account, within_bounds(state, bytes), now)) {
      serve_waiters(state, now);
      co_return room;
    }
    account.wake = timer;
    start_waiting(state, account, within_bounds(state, bytes));
    progress = WaitProgress::of(state, account);
    serve_waiters(state, now);
    if (account.waiting) {
      break_plain_deadlocks(state, *account.share);
      serve_waiters(state, now);
    }
  }
  // However the wait ends, the account leaves the queues; room handed over stays held.
  struct Leave {
    State& state;
    Account& account;
    ~Leave() {
      std::lock_guard lock(state.mutex);
      stop_waiting(state, account);
    }
  } leave{state, account};
  for (;;) {
    {
      std::lock_guard lock(state.mutex);
      if (account.granted > 0) co_return account.granted;
      if (account.ended) co_return std::unexpected(NoRoom::Ended);
      const bool first = state.arrivals.front() == &account;
      timer->expires_at(first ? std::min(Clock::now() + kRecheck, given_up) : given_up);
    }
    co_await (timer->async_wait(kUseTuple) || client_gone.wait());
    const ChangeLock lock(state);
    if (account.granted > 0) co_return account.granted;
    if (account.ended) co_return std::unexpected(NoRoom::Ended);
    if (client_gone.is_set()) co_return std::unexpected(NoRoom::ClientLeft);
    if (const auto now = Clock::now(); now >= given_up) {
      if (!progress.moved_on(state, account)) {
        state.warnings.push_back(fmt::format(
            "Refusing a request from {}: its body held {} bytes of the request-body budget and "
            "waited {} ms for more, which no other request could give back",
            account.share->peer, account.held,
            std::chrono::duration_cast<std::chrono::milliseconds>(now - began).count()));
        co_return std::unexpected(NoRoom::Busy);
      }
      given_up = now + state.wait_limit;
    }
    if (state.arrivals.front() == &account) look_again(state, state.now());
  }
}

void BodyRoom::complete(std::size_t size) {
  if (!account_) return;
  State& state = *state_;
  std::lock_guard lock(state.mutex);
  Account& account = *account_;
  if (account.ended) return;
  const auto now = state.now();
  drop_breaks(state, account);
  account.whole = true;
  set_held(state, account, size);
  note_change(state, account, now);
  serve_waiters(state, now);
}

}  // namespace tesmari::net
