#include "net/body_budget.hpp"

#include <algorithm>
#include <array>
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
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "net/completion_tokens.hpp"
#include "net/progress_meter.hpp"
#include "util/warn_after_unlock.hpp"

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
// How long a judgement of all bodies is used, and how often they are judged again while
// bodies wait.
constexpr Clock::duration kRecheck = std::chrono::milliseconds(250);
// A body gives its room back only to one that would keep room this many times less long.
constexpr double kHoldMargin = 2;
// A body's window holds what it brings in this much time.
constexpr Seconds kWindowTime{0.5};
// The least room worth handing over when less than was asked for is free.
constexpr std::size_t kLeastGrant = BodyBudget::kFirstWindow;
constexpr double kForever = std::numeric_limits<double>::infinity();

// What is left of `bound` above `amount`, and what `amount` passes it by.
std::uint64_t below(std::uint64_t amount, std::uint64_t bound) {
  return bound > amount ? bound - amount : 0;
}
std::uint64_t past(std::uint64_t amount, std::uint64_t bound) {
  return amount > bound ? amount - bound : 0;
}

// What the bodies within one bound (a connection's share, one side of the floor, the whole
// server) hold and do, kept as they change.
struct Tally {
  std::size_t held = 0;
  std::size_t sending = 0;  // bodies whose client may send
  std::size_t whole = 0;    // whole bodies that hold room until they are answered
  // When bytes last came into one of its bodies that would finish within the wait limit,
  // or one of its judged bodies became whole (on the steady clock, as the waits).
  Clock::time_point moved_at{};
  // The last look that found one of its bodies freeing room by itself.
  std::uint64_t moving_look = 0;
};

// One side of the floor, or the whole server: bodies that are not finishing are let in up to
// `admitted`; what its bodies hold and are promised stays within `capacity`.
struct Part {
  Part(std::size_t capacity_bytes, std::size_t per_connection)
      : capacity(capacity_bytes),
        admitted(capacity_bytes - std::min(per_connection, capacity_bytes / 2)) {}

  std::uint64_t below_admitted() const { return below(tally.held, admitted); }
  std::uint64_t below_capacity() const { return below(tally.held + promised, capacity); }

  const std::size_t capacity;
  const std::size_t admitted;
  Tally tally;
  std::uint64_t promised = 0;  // kept room promised to its finishing bodies
};

// How long a body would keep its room, from what it brought over the time it was free to
// send.
struct Judgement {
  bool judged = false;      // free to send for a whole window; too young to judge before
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

// Room that taking bodies back frees: what they hold, of it what the machine's own clients
// held, and what they hold and were promised.
struct Freed {
  std::uint64_t held = 0;
  std::uint64_t local_held = 0;
  std::uint64_t all = 0;

  Freed& operator+=(const Freed& other) {
    held += other.held;
    local_held += other.local_held;
    all += other.all;
    return *this;
  }
  Freed operator-(const Freed& other) const {
    return {held - other.held, local_held - other.local_held, all - other.all};
  }
};

// What a body lacks to take some bytes: past its connection's share, past the admitted room
// of its side (the machine's own clients' held room when it is local, which only their
// bodies give back), and past the capacities, which held and promised room both count in.
struct Lack {
  std::uint64_t share = 0;
  std::uint64_t local_held = 0;
  std::uint64_t held = 0;
  std::uint64_t all = 0;

  bool any() const { return share > 0 || local_held > 0 || held > 0 || all > 0; }
  bool covered_by(const Freed& freed) const {
    return freed.held >= std::max(share, held) && freed.local_held >= local_held &&
           freed.all >= all;
  }
  // Whether `more`, beside `freed`, covers some of what `freed` does not.
  bool helped_by(const Freed& freed, const Freed& more) const {
    return (freed.held < std::max(share, held) && more.held > 0) ||
           (freed.local_held < local_held && more.local_held > 0) ||
           (freed.all < all && more.all > 0);
  }
};

// Bodies that would keep their room longer than the wait limit, in the order they give it
// back: the longest holders first, those that stalled (for ever) the longest quiet first.
// What they held when judged is summed, so that whether they can make enough is known
// without walking them. Entries share ownership of their bodies, which are checked on use:
// a body may have ended or become whole since.
class LongHolders {
 public:
  struct Entry {
    std::shared_ptr<Account> account;
    double hold;
    Clock::duration quiet;
    Freed frees;
  };

  void clear() {
    entries_.clear();
    freed_before_.assign(1, Freed{});
    first_ = 0;
  }
  void add(std::shared_ptr<Account> account, const Judgement& judgement, const Freed& frees) {
    entries_.push_back({std::move(account), judgement.hold, judgement.quiet, frees});
  }
  void order() {
    std::ranges::sort(entries_, [](const Entry& a, const Entry& b) {
      return a.hold != b.hold ? a.hold > b.hold : a.quiet > b.quiet;
    });
    freed_before_.assign(1, Freed{});
    for (const Entry& entry : entries_) {
      Freed sum = freed_before_.back();
      freed_before_.push_back(sum += entry.frees);
    }
  }
  // The entries that would keep their room longer than `hold`, in order, once those at the
  // front that will never give room back again (`gone`) are dropped for good.
  template <typename Gone>
  std::span<const Entry> longer_than(double hold, Gone gone) {
    while (first_ < entries_.size() && gone(*entries_[first_].account)) ++first_;
    const auto rest = std::span<const Entry>(entries_).subspan(first_);
    const auto end = std::ranges::partition_point(
        rest, [hold](const Entry& entry) { return entry.hold > hold; });
    return rest.first(static_cast<std::size_t>(end - rest.begin()));
  }
  // What the entries of longer_than held when judged.
  template <typename Gone>
  Freed freed_by_longer_than(double hold, Gone gone) {
    const std::size_t count = longer_than(hold, gone).size();
    return freed_before_[first_ + count] - freed_before_[first_];
  }

 private:
  std::vector<Entry> entries_;
  std::vector<Freed> freed_before_ = {Freed{}};  // [i]: what entries_[0, i) free
  std::size_t first_ = 0;                        // entries before it are gone
};

}  // namespace

struct ConnectionBodyBudget::Share {
  Share(std::string peer_address, PeerPlace peer_place)
      : peer(std::move(peer_address)), place(peer_place) {}

  const std::string peer;
  const PeerPlace place;
  // Guarded by the budget's mutex.
  Tally tally;
  std::list<Account*> bodies;
  Waiters waiters;  // its bodies that wait for room, in turn
  // Its first waiter while it is in its side's line (the share has room for it).
  Account* in_line = nullptr;
  // The body that may go past the share because every other body of the connection waits.
  Account* breaker = nullptr;
};

struct BodyRoom::Account : std::enable_shared_from_this<Account> {
  enum class Phase { Reading, Whole, Ended };

  // While its reader waits for room: how much, its turn, and when its wait (re)started.
  struct Wait {
    std::size_t wanted = 0;
    WaitKey turn;
    Clock::time_point from;
    bool refused = false;  // it gives up its wait for one nearer to whole (break_line)
  };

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
  std::atomic<Phase> phase = Phase::Reading;
  // Kept room promised to it: it goes past the admitted room for this much more.
  std::uint64_t promised = 0;
  // Of the time it was free to send, when it was first judged to finish within the wait
  // limit: from then on, the time since counts in how long it keeps its room.
  std::optional<Clock::duration> quick_since;
  ProgressMeter meter;
  std::atomic<std::size_t> window = BodyBudget::kFirstWindow;  // at its last step
  // Its window would grow, as of the last look at it: its next step may be due before
  // half its window is left.
  std::atomic<bool> growing = true;
  // How its tallies count it, kept in line with it by recount().
  bool counted_sending = false;
  bool counted_whole = false;
  std::list<Account*>::iterator in_budget;
  std::list<Account*>::iterator in_share;
  std::optional<Wait> wait;
  // What was handed over to its wait, and the timer that the waiting reader sleeps on
  // (cancelled, on its executor, to wake it).
  std::size_t granted = 0;
  std::shared_ptr<asio::steady_timer> wake;

  bool reading() const { return phase == Phase::Reading; }
  bool local() const { return share->place == PeerPlace::Local; }
  // What it still needs to be whole; 0 before its reader began.
  std::uint64_t need() const { return most && *most > given ? *most - given : 0; }
  // Whether its client may send: it has room it has not filled.
  bool may_send() const { return reading() && given > arrived; }
};

bool InTurn::operator()(const Account* a, const Account* b) const {
  return a->wait->turn < b->wait->turn;
}

struct BodyBudget::State {
  State(std::size_t total, std::size_t per_connection_bytes, std::chrono::milliseconds wait,
        BodyBudget::Now clock)
      : per_connection(per_connection_bytes),
        wait_limit(wait),
        now(std::move(clock)),
        locals(total, per_connection_bytes),
        remotes(total / 2, per_connection_bytes),
        all(total, per_connection_bytes) {}

  // Constant after construction.
  const std::size_t per_connection;
  const std::chrono::milliseconds wait_limit;
  const BodyBudget::Now now;  // for progress

  std::mutex mutex;
  // Guarded by mutex. The machine's own clients' side counts their bodies against the
  // admitted room; remote peers' side holds at most half the total; `all` holds them both.
  Part locals;
  Part remotes;
  Part all;
  std::list<Account*> accounts;
  Waiters local_line;   // the first waiter of each local share that has room for it
  Waiters remote_line;  // the same of remote peers' shares
  std::size_t waiting = 0;
  std::uint64_t next_serial = 0;
  bool looking = false;  // the task that judges the bodies while any waits runs
  // The last look: its number, when (on the budget's clock), and its long holders.
  std::uint64_t looks = 0;
  std::optional<Clock::time_point> looked_at;
  LongHolders long_holders;         // for a local asker: all bodies
  LongHolders remote_long_holders;  // for a remote asker: remote peers' bodies
  // WARNs of the change in progress, logged once the mutex is released.
  std::vector<std::string> warnings;
};

namespace {

using State = BodyBudget::State;

// The budget's mutex, held for a change that may end requests or refuse one: their WARNs
// are logged once it is released, so that no body waits for the log.
class ChangeLock : public util::WarnAfterUnlock {
 public:
  explicit ChangeLock(State& state)
      : WarnAfterUnlock(state.mutex, state.warnings, kBudgetLogTarget) {}
};

double wait_seconds(const State& state) {
  return Seconds(state.wait_limit).count();
}

Part& side_of(State& state, const Account& account) {
  return account.local() ? state.locals : state.remotes;
}
const Part& side_of(const State& state, const Account& account) {
  return account.local() ? state.locals : state.remotes;
}
Waiters& line_of(State& state, const Share& share) {
  return share.place == PeerPlace::Local ? state.local_line : state.remote_line;
}
// Every tally that counts `account`: its connection's, its side's, the server's.
std::array<Tally*, 3> tallies_of(State& state, const Account& account) {
  return {&account.share->tally, &side_of(state, account).tally, &state.all.tally};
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

// Judges `account` now; notes when it was first judged to finish within the wait limit.
Judgement judge(const State& state, Account& account, Clock::time_point now) {
  const ProgressMeter::Reading reading = account.meter.read(now);
  if (reading.active < ProgressMeter::kWindow) return {};
  Judgement judgement;
  judgement.judged = true;
  const double average =
      static_cast<double>(account.arrived.load()) / Seconds(reading.active).count();
  judgement.rate = std::min(reading.rate(), average);
  judgement.quiet = reading.since_last_byte;
  const bool stalled = judgement.quiet >= kStalledAfter;
  judgement.hold = stalled || judgement.rate <= 0
                       ? kForever
                       : static_cast<double>(expected_remaining(account)) / judgement.rate;
  // Once judged to finish within the wait limit, it is held to it: it keeps its room for the
  // time since then and what it still needs, so that a rate that falls as it goes (keeping
  // what it still needs over its rate just under the line) soon passes the line.
  if (judgement.hold <= wait_seconds(state) && !account.quick_since) {
    account.quick_since = reading.active;
  }
  if (account.quick_since) {
    judgement.hold += Seconds(reading.active - *account.quick_since).count();
  }
  return judgement;
}

// How long `account` would keep the room it asks for; nothing while too young to judge.
double own_hold(const State& state, Account& account, Clock::time_point now) {
  const Judgement judgement = judge(state, account, now);
  return judgement.judged ? judgement.hold : 0;
}

// What ending `account` gives back.
Freed frees_of(const Account& account) {
  return {account.held, account.local() ? account.held : 0, account.held + account.promised};
}

void mark_moving(State& state, const Account& account) {
  for (Tally* tally : tallies_of(state, account)) tally->moving_look = state.looks;
}

// Whether the last look found a body in `tally` that frees room by itself.
bool moving(const State& state, const Tally& tally) {
  return tally.moving_look == state.looks;
}

// Judges every body afresh: those that would keep their room longer than the wait limit,
// for local and for remote askers, and in which tallies some body frees room by itself (is
// whole, to be answered, or sends and would not keep its room that long).
void look_at_bodies(State& state, Clock::time_point now) {
  ++state.looks;
  state.looked_at = now;
  state.long_holders.clear();
  state.remote_long_holders.clear();
  const double limit = wait_seconds(state);
  for (Account* account : state.accounts) {
    if (account->phase == Account::Phase::Whole) {
      if (account->held > 0) mark_moving(state, *account);
      continue;
    }
    if (!account->reading()) continue;
    const Judgement judgement = judge(state, *account, now);
    const bool long_holder = keeps_longer(judgement, limit);
    if (account->may_send() && !long_holder) mark_moving(state, *account);
    if (!long_holder || (account->held == 0 && account->promised == 0)) continue;
    const Freed frees = frees_of(*account);
    state.long_holders.add(account->shared_from_this(), judgement, frees);
    if (!account->local()) {
      state.remote_long_holders.add(account->shared_from_this(), judgement, frees);
    }
  }
  state.long_holders.order();
  state.remote_long_holders.order();
}

// The bodies of `share` that would keep their room longer than the wait limit, judged now.
LongHolders long_holders_of(const State& state, const Share& share, Clock::time_point now) {
  LongHolders holders;
  for (Account* account : share.bodies) {
    if (!account->reading() || (account->held == 0 && account->promised == 0)) continue;
    const Judgement judgement = judge(state, *account, now);
    if (keeps_longer(judgement, wait_seconds(state))) {
      holders.add(account->shared_from_this(), judgement, frees_of(*account));
    }
  }
  holders.order();
  return holders;
}

// The window `account` may send ahead now: about what it brings in kWindowTime, from the
// first window up to the largest, and at most four times its window at its last step.
std::size_t tuned_window(const Account& account, Clock::time_point now) {
  const double by_rate = account.meter.read(now).rate() * kWindowTime.count();
  const std::size_t ceiling = std::min(BodyBudget::kLargestWindow, 4 * account.window.load());
  return std::clamp(static_cast<std::size_t>(std::min(by_rate, double(ceiling))),
                    BodyBudget::kFirstWindow, ceiling);
}

// ---- Room (REQUIRES: mutex held) ------------------------------------------------------

// What `account` may take within its connection's share; without bound for the body that
// breaks the share's wait.
std::uint64_t room_in_share(const State& state, const Account& account) {
  if (account.share->breaker == &account) return std::numeric_limits<std::uint64_t>::max();
  return below(account.share->tally.held, state.per_connection);
}

// What `account` may take of the server's room: what it was promised, and what is left below
// its side's admitted room and capacity, and below the server's capacity (and, for a remote
// peer's body, the server's admitted room too).
std::uint64_t room_in_parts(const State& state, const Account& account) {
  const Part& side = side_of(state, account);
  std::uint64_t room =
      std::min({side.below_admitted(), side.below_capacity(), state.all.below_capacity()});
  if (!account.local()) room = std::min(room, state.all.below_admitted());
  return account.promised + room;
}

// What `account` may take of `bytes` now: all of them, or what is free when that is worth
// handing over; 0 otherwise.
std::size_t grantable(const State& state, const Account& account, std::size_t bytes) {
  const std::uint64_t room = std::min(
      {std::uint64_t{bytes}, room_in_share(state, account), room_in_parts(state, account)});
  return room >= std::min(bytes, kLeastGrant) ? static_cast<std::size_t>(room) : 0;
}

// What `account` lacks within its connection's share to take `bytes`.
std::uint64_t share_lack(const State& state, const Account& account, std::size_t bytes) {
  if (account.share->breaker == &account) return 0;
  return past(account.share->tally.held + bytes, state.per_connection);
}

// What `more` bytes held or promised by a body of `side` lack below the capacities.
std::uint64_t capacity_lack(const State& state, const Part& side, std::uint64_t more) {
  return std::max(past(side.tally.held + side.promised + more, side.capacity),
                  past(state.all.tally.held + state.all.promised + more, state.all.capacity));
}

// What `account` lacks to take `bytes`.
Lack lack_of(const State& state, const Account& account, std::size_t bytes) {
  Lack lack;
  lack.share = share_lack(state, account, bytes);
  // What it was promised it has; the rest is let in as any body's.
  const std::uint64_t rest = past(bytes, account.promised);
  if (rest == 0) return lack;
  const Part& side = side_of(state, account);
  (account.local() ? lack.local_held : lack.held) = past(side.tally.held + rest, side.admitted);
  if (!account.local()) {
    lack.held = std::max(lack.held, past(state.all.tally.held + rest, state.all.admitted));
  }
  lack.all = capacity_lack(state, side, rest);
  return lack;
}

// The kept room that `account` would be promised in all to take `bytes` past the admitted
// room: judged to finish within the wait limit, all it still needs; too young to judge, no
// more than its window (so not for more bytes than that); none otherwise.
std::optional<std::uint64_t> kept_room_for(const State& state, Account& account, std::size_t bytes,
                                           Clock::time_point now) {
  const std::uint64_t need = account.need();
  if (need == 0) return std::nullopt;
  const Judgement judgement = judge(state, account, now);
  if (keeps_longer(judgement, wait_seconds(state))) return std::nullopt;
  if (judgement.judged) return need;
  if (bytes > account.window) return std::nullopt;
  return std::min<std::uint64_t>(need, account.window);
}

// What `account` lacks to be let past the admitted room for `bytes` (let_finish): room below
// the capacities for what it would be promised; none when it could not finish there.
std::optional<Lack> kept_lack(const State& state, Account& account, std::size_t bytes,
                              Clock::time_point now) {
  const std::optional<std::uint64_t> kept = kept_room_for(state, account, bytes, now);
  if (!kept || *kept <= account.promised) return std::nullopt;
  Lack lack;
  lack.share = share_lack(state, account, bytes);
  lack.all = capacity_lack(state, side_of(state, account), *kept - account.promised);
  return lack;
}

// The tally of the bound that holds `account`, waiting for `bytes`: its connection's share,
// its side's admitted room or capacity, or the server's.
Tally& holding_tally(State& state, Account& account, std::size_t bytes) {
  const std::uint64_t least = std::min(bytes, kLeastGrant);
  if (room_in_share(state, account) < least) return account.share->tally;
  Part& side = side_of(state, account);
  if (account.promised < least && std::min(side.below_admitted(), side.below_capacity()) < least) {
    return side.tally;
  }
  return state.all.tally;
}

// A step no bound can ever take whole is asked for as what the bound can give.
std::size_t within_bounds(const State& state, const Account& account, std::size_t bytes) {
  return std::max<std::size_t>(
      1, std::min({bytes, state.per_connection, side_of(state, account).admitted}));
}

// ---- Changing what is held (REQUIRES: mutex held) ------------------------------------

// Whether its connection's share has room for the waiter `account` to take the least worth
// handing over.
bool share_has_room(const State& state, const Account& account) {
  return room_in_share(state, account) >= std::min(account.wait->wanted, kLeastGrant);
}

// Puts the share's first waiter in its side's line when the share has room for it, and
// takes it out when not.
void refresh_line(State& state, Share& share) {
  Waiters& line = line_of(state, share);
  if (share.in_line) {
    line.erase(share.in_line);
    share.in_line = nullptr;
  }
  if (share.waiters.empty()) return;
  Account* first = *share.waiters.begin();
  if (share_has_room(state, *first)) {
    line.insert(first);
    share.in_line = first;
  }
}

// Keeps the tallies' counts of bodies that send or hold a whole body, and the meter's idea
// of when the client may send, in line with the account.
void recount(State& state, Account& account, Clock::time_point now) {
  const bool sending = account.may_send();
  const bool whole = account.phase == Account::Phase::Whole && account.held > 0;
  account.meter.set_active(sending, now);
  for (Tally* tally : tallies_of(state, account)) {
    tally->sending = tally->sending - account.counted_sending + sending;
    tally->whole = tally->whole - account.counted_whole + whole;
  }
  account.counted_sending = sending;
  account.counted_whole = whole;
}

void set_held(State& state, Account& account, std::size_t held) {
  for (Tally* tally : tallies_of(state, account)) tally->held = tally->held - account.held + held;
  account.held = held;
  if (!account.share->waiters.empty()) refresh_line(state, *account.share);
}

// The bodies in the ways of waiters moved: `account`, which will free its room.
void note_moved(State& state, const Account& account) {
  const Clock::time_point now = Clock::now();
  for (Tally* tally : tallies_of(state, account)) tally->moved_at = now;
}

void promise(State& state, Account& account, std::uint64_t bytes) {
  account.promised += bytes;
  side_of(state, account).promised += bytes;
  state.all.promised += bytes;
}

void unpromise(State& state, Account& account, std::uint64_t bytes) {
  account.promised -= bytes;
  side_of(state, account).promised -= bytes;
  state.all.promised -= bytes;
}

// Whether `bytes` more of kept room fits what `account`'s side and the server can promise.
bool fits_promise(const State& state, const Account& account, std::uint64_t bytes) {
  return side_of(state, account).below_capacity() >= bytes && state.all.below_capacity() >= bytes;
}

// A body that needs no more room stops going past a bound.
void drop_breaks(State& state, Account& account) {
  unpromise(state, account, account.promised);
  Share& share = *account.share;
  if (share.breaker == &account) share.breaker = nullptr;
  if (!share.waiters.empty()) refresh_line(state, share);
}

// Lets `account` go past the admitted room to take `bytes` when it can finish there: its
// promise grows to kept_room_for when that fits what is left of the kept room. True when it
// holds a promise then.
bool let_finish(State& state, Account& account, std::size_t bytes, Clock::time_point now) {
  const std::optional<std::uint64_t> kept = kept_room_for(state, account, bytes, now);
  if (kept && *kept > account.promised && fits_promise(state, account, *kept - account.promised)) {
    promise(state, account, *kept - account.promised);
  }
  return account.promised > 0;
}

void grant(State& state, Account& account, std::size_t bytes, Clock::time_point now) {
  unpromise(state, account, std::min<std::uint64_t>(bytes, account.promised));
  account.given += bytes;
  set_held(state, account,
           static_cast<std::size_t>(std::max(account.given.load(), account.arrived.load())));
  recount(state, account, now);
}

// What `account` may take of `bytes` without ending another body's request: what is free,
// or past the admitted room when it can finish there (a body that does already, as its
// window grows, before it takes less than it asked). Only the server's room lets a body
// finish: one held by its connection's share waits for that share.
std::size_t at_once(State& state, Account& account, std::size_t bytes, Clock::time_point now) {
  const std::size_t room = grantable(state, account, bytes);
  if (room == bytes || (room > 0 && account.promised == 0)) return room;
  if (room_in_share(state, account) >= std::min(bytes, kLeastGrant) &&
      let_finish(state, account, bytes, now)) {
    return grantable(state, account, bytes);
  }
  return room;
}

// ---- Waiting (REQUIRES: mutex held) ---------------------------------------------------

void wake(Account& account) {
  asio::post(account.wake->get_executor(), [timer = account.wake] { timer->cancel(); });
}

void start_waiting(State& state, Account& account, std::size_t bytes) {
  account.wait = Account::Wait{bytes, {account.need(), state.next_serial++}, Clock::now()};
  account.granted = 0;
  account.share->waiters.insert(&account);
  ++state.waiting;
  refresh_line(state, *account.share);
}

// Takes a waiting account out of the queues.
void stop_waiting(State& state, Account& account) {
  if (!account.wait) return;
  Share& share = *account.share;
  if (share.in_line == &account) {
    line_of(state, share).erase(&account);
    share.in_line = nullptr;
  }
  share.waiters.erase(&account);
  account.wait.reset();
  --state.waiting;
  refresh_line(state, share);
}

void hand_over(State& state, Account& account, std::size_t bytes, Clock::time_point now) {
  stop_waiting(state, account);
  grant(state, account, bytes, now);
  account.granted = bytes;
  wake(account);
}

// Hands room to the waiters of each line in turn while the first of them fits; the machine's
// own clients' first.
void serve_waiters(State& state, Clock::time_point now) {
  for (Waiters* line : {&state.local_line, &state.remote_line}) {
    while (!line->empty()) {
      Account& first = **line->begin();
      const std::size_t room = at_once(state, first, first.wait->wanted, now);
      if (room == 0) break;
      hand_over(state, first, room, now);
    }
  }
}

// When every body in the way of a share's first waiter holds still, that waiter goes past
// the share.
void break_share(State& state, Share& share) {
  if (share.breaker || share.waiters.empty()) return;
  Account& first = **share.waiters.begin();
  if (share_has_room(state, first)) return;
  share.breaker = &first;
  refresh_line(state, share);
}

// When every body in the way of a line's first waiter holds still, that waiter is promised
// all it needs: a local one past the total if it must. A remote one may not pass its side:
// when its need does not fit there, the waiters of its line that need the most give up
// their waits (refused, as at the wait limit) until what they hold makes room for it.
void break_line(State& state, Waiters& line) {
  if (line.empty()) return;
  Account& first = **line.begin();
  if (grantable(state, first, first.wait->wanted) > 0) return;
  const std::uint64_t need = past(first.need(), first.promised);
  if (need == 0) return;
  std::uint64_t room = side_of(state, first).below_capacity();
  if (first.local() || room >= need) {
    promise(state, first, need);
    return;
  }
  for (auto last = line.rbegin(); room < need && *last != &first; ++last) {
    Account& other = **last;
    if (!other.wait->refused) {
      other.wait->refused = true;
      wake(other);
    }
    room += other.held;  // once its room is given back
  }
}

// As a body begins to wait: when none of the bodies of the bound that holds it sends or holds
// a whole body, it is stuck at once. Bodies that send but would keep their room long are told
// by the looks.
void break_plain_deadlocks(State& state, Account& account) {
  const Tally& holding = holding_tally(state, account, account.wait->wanted);
  if (holding.sending > 0 || holding.whole > 0) return;
  if (&holding == &account.share->tally) {
    break_share(state, *account.share);
  } else {
    break_line(state, line_of(state, *account.share));
  }
}

void end_body(State& state, Account& account, const Judgement& judgement, Clock::time_point now) {
  state.warnings.push_back(
      fmt::format("Ending a request from {}: its body held {} bytes of the request-body budget "
                  "and brought {:.0f} bytes a second, and another request needs the room",
                  account.share->peer, account.held, judgement.rate));
  const bool waited = account.wait.has_value();
  stop_waiting(state, account);
  if (waited) wake(account);
  account.phase = Account::Phase::Ended;
  drop_breaks(state, account);
  set_held(state, account, 0);
  recount(state, account, now);
  if (account.end) asio::post(account.executor, account.end);
}

// Ends the requests of the bodies that would keep their room longest, longer than the wait
// limit and than twice what `account` would, when together they make room for `bytes` more
// of it, in the admitted room or, should it finish there, in the kept room; true when it
// fits then (at_once). Only its connection's bodies give room back to its share, and only
// remote peers' bodies to a remote peer's.
bool make_room(State& state, Account& account, std::size_t bytes, Clock::time_point now) {
  Lack lack = lack_of(state, account, bytes);
  if (!lack.any()) return true;
  if (!state.looked_at || now - *state.looked_at >= kRecheck || now < *state.looked_at) {
    look_at_bodies(state, now);
  }
  const double threshold =
      std::max(wait_seconds(state), kHoldMargin * own_hold(state, account, now));
  LongHolders own;
  LongHolders* pool = account.local() ? &state.long_holders : &state.remote_long_holders;
  if (lack.share > 0) {
    own = long_holders_of(state, *account.share, now);
    pool = &own;
  }
  const auto gone = [](const Account& other) { return !other.reading(); };
  const Freed can_free = pool->freed_by_longer_than(threshold, gone);
  if (!lack.covered_by(can_free)) {
    const std::optional<Lack> kept = kept_lack(state, account, bytes, now);
    if (!kept || !kept->covered_by(can_free)) return false;
    lack = *kept;
  }
  std::vector<std::pair<Account*, Judgement>> ending;
  Freed freed;
  for (const LongHolders::Entry& entry : pool->longer_than(threshold, gone)) {
    if (lack.covered_by(freed)) break;
    Account& other = *entry.account;
    if (&other == &account || gone(other) || !lack.helped_by(freed, frees_of(other))) continue;
    const Judgement judgement = judge(state, other, now);
    if (!keeps_longer(judgement, threshold)) continue;
    ending.emplace_back(&other, judgement);
    freed += frees_of(other);
  }
  if (!lack.covered_by(freed)) return false;  // not enough: nobody is ended for nothing
  for (const auto& [other, judgement] : ending) end_body(state, *other, judgement, now);
  return true;
}

// Up to `bytes` more of `account`: at once, past the admitted room when it can finish
// there, or after ending the requests of bodies that would keep their room longer; the
// room taken, 0 when none.
std::size_t attempt(State& state, Account& account, std::size_t bytes, Clock::time_point now) {
  std::size_t room = at_once(state, account, bytes, now);
  if (room == 0 && make_room(state, account, bytes, now))
    room = at_once(state, account, bytes, now);
  if (room > 0) grant(state, account, room, now);
  return room;
}

// The regular look while bodies wait: bodies judged afresh, room for the waiters in turn
// (taken back from long holders where it must be), then a way out for those whose way holds
// still.
void look_again(State& state, Clock::time_point now) {
  look_at_bodies(state, now);
  for (Waiters* line : {&state.local_line, &state.remote_line}) {
    for (;;) {
      serve_waiters(state, now);
      if (line->empty()) break;
      Account& first = **line->begin();
      const std::size_t wanted = first.wait->wanted;
      if (!make_room(state, first, wanted, now)) {
        if (!moving(state, holding_tally(state, first, wanted))) break_line(state, *line);
        break;
      }
      const std::size_t room = at_once(state, first, wanted, now);
      if (room == 0) break;
      hand_over(state, first, room, now);
    }
  }
  // The first waiters of shares that have no room for them.
  std::vector<Share*> held_by_shares;
  for (Account* account : state.accounts) {
    Share& share = *account->share;
    if (account->wait && !share.in_line && *share.waiters.begin() == account) {
      held_by_shares.push_back(&share);
    }
  }
  for (Share* share : held_by_shares) {
    if (share->waiters.empty() || share->in_line) continue;
    Account& first = **share->waiters.begin();
    if (!make_room(state, first, first.wait->wanted, now) && !moving(state, share->tally)) {
      break_share(state, *share);
    }
  }
  serve_waiters(state, now);
}

// Judges the bodies every kRecheck while any waits; started by a waiter that finds it not
// running, on that waiter's executor. Should its context end first, the next waiter starts
// it again.
asio::awaitable<void> keep_looking(std::weak_ptr<State> weak) {
  struct Stopped {
    std::weak_ptr<State> weak;
    ~Stopped() {
      if (const auto state = weak.lock()) {
        std::lock_guard lock(state->mutex);
        state->looking = false;
      }
    }
  } stopped{weak};
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(kRecheck);
    co_await timer.async_wait(kUseTuple);
    const auto state = weak.lock();
    if (!state) co_return;
    const ChangeLock lock(*state);
    if (state->waiting == 0) {
      state->looking = false;
      stopped.weak.reset();
      co_return;
    }
    look_again(*state, state->now());
  }
}

void start_looking(const std::shared_ptr<State>& state, const asio::any_io_executor& executor) {
  if (state->looking) return;
  state->looking = true;
  asio::co_spawn(executor, keep_looking(state), asio::detached);
}

}  // namespace

// ---- BodyBudget -----------------------------------------------------------------------

BodyBudget::BodyBudget(std::size_t total, std::size_t per_connection,
                       std::chrono::milliseconds wait_limit, Now now)
    : state_(std::make_shared<State>(total, per_connection, wait_limit, std::move(now))) {}

std::size_t BodyBudget::held() const {
  std::lock_guard lock(state_->mutex);
  return state_->all.tally.held;
}

// ---- ConnectionBodyBudget -------------------------------------------------------------

ConnectionBodyBudget::ConnectionBodyBudget(std::shared_ptr<BodyBudget> budget, std::string peer,
                                           PeerPlace place)
    : budget_(std::move(budget)), share_(std::make_shared<Share>(std::move(peer), place)) {}

ConnectionBodyBudget::~ConnectionBodyBudget() = default;

BodyRoom ConnectionBodyBudget::open_body(const asio::any_io_executor& executor,
                                         std::function<void()> end) {
  State& state = *budget_->state_;
  auto account = std::make_shared<Account>(share_, executor, std::move(end), state.now());
  std::lock_guard lock(state.mutex);
  account->in_budget = state.accounts.insert(state.accounts.end(), account.get());
  account->in_share = share_->bodies.insert(share_->bodies.end(), account.get());
  return BodyRoom(budget_->state_, std::move(account));
}

// ---- BodyRoom ---------------------------------------------------------------------------

BodyRoom::BodyRoom(BodyRoom&& other) noexcept
    : state_(std::move(other.state_)), account_(std::move(other.account_)) {}

BodyRoom& BodyRoom::operator=(BodyRoom&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    account_ = std::move(other.account_);
  }
  return *this;
}

BodyRoom::~BodyRoom() {
  release();
}

void BodyRoom::release() noexcept {
  if (!account_) return;
  const std::shared_ptr<State> state = std::move(state_);
  const std::shared_ptr<Account> account = std::move(account_);
  std::lock_guard lock(state->mutex);
  const auto now = state->now();
  stop_waiting(*state, *account);
  account->phase = Account::Phase::Ended;  // it sends nothing more
  drop_breaks(*state, *account);
  set_held(*state, *account, 0);
  recount(*state, *account, now);
  state->accounts.erase(account->in_budget);
  account->share->bodies.erase(account->in_share);
  serve_waiters(*state, now);
}

std::uint64_t BodyRoom::given() const {
  if (!account_) return std::numeric_limits<std::uint64_t>::max();
  return account_->given.load(std::memory_order_relaxed);
}

bool BodyRoom::ended() const {
  if (!account_) return false;
  return account_->phase.load(std::memory_order_relaxed) == Account::Phase::Ended;
}

void BodyRoom::take_given(std::size_t bytes) {
  if (!account_) return;
  std::lock_guard lock(state_->mutex);
  if (!account_->reading()) return;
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
  if (!account.reading()) return;
  const auto now = state.now();
  account.arrived += bytes;
  account.meter.note_bytes(bytes, now);
  if (account.arrived > account.held) set_held(state, account, account.arrived);
  recount(state, account, now);
  const Judgement judgement = judge(state, account, now);
  if (judgement.judged && !keeps_longer(judgement, wait_seconds(state))) note_moved(state, account);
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
  if (!account.reading() || need == 0) return {};
  const std::uint64_t unfilled =
      account.given > account.arrived ? account.given - account.arrived : 0;
  const auto now = state.now();
  const std::size_t window = tuned_window(account, now);
  account.growing.store(window > account.window, std::memory_order_relaxed);
  if (unfilled >= window / 2) return {};
  account.window = window;
  Step step;
  step.asked = within_bounds(
      state, account, static_cast<std::size_t>(std::min<std::uint64_t>(window - unfilled, need)));
  step.taken = at_once(state, account, step.asked, now);
  if (step.taken > 0) grant(state, account, step.taken, now);
  return step;
}

std::size_t BodyRoom::take_at_once(std::size_t bytes) {
  if (!account_) return bytes;
  State& state = *state_;
  Account& account = *account_;
  std::lock_guard lock(state.mutex);
  if (!account.reading()) return 0;
  const auto now = state.now();
  const std::size_t room = at_once(state, account, within_bounds(state, account, bytes), now);
  if (room > 0) grant(state, account, room, now);
  return room;
}

asio::awaitable<std::expected<std::size_t, BodyRoom::NoRoom>> BodyRoom::take(
    std::size_t bytes, OneShotEvent client_gone) {
  if (!account_) co_return bytes;
  // The wait keeps what it uses: the room may be moved or destroyed meanwhile.
  const std::shared_ptr<State> state = state_;
  const std::shared_ptr<Account> account = account_;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const auto timer = std::make_shared<asio::steady_timer>(executor);
  const Clock::time_point began = Clock::now();
  {
    const ChangeLock lock(*state);
    if (!account->reading()) co_return std::unexpected(NoRoom::Ended);
    const auto now = state->now();
    const std::size_t asked = within_bounds(*state, *account, bytes);
    if (const std::size_t room = attempt(*state, *account, asked, now)) {
      serve_waiters(*state, now);
      co_return room;
    }
    account->wake = timer;
    start_waiting(*state, *account, asked);
    serve_waiters(*state, now);
    if (account->wait) {
      break_plain_deadlocks(*state, *account);
      serve_waiters(*state, now);
    }
    start_looking(state, executor);
  }
  // However the wait ends, the account leaves the queues; room handed over stays held.
  struct Leave {
    State& state;
    Account& account;
    ~Leave() {
      std::lock_guard lock(state.mutex);
      stop_waiting(state, account);
    }
  } leave{*state, *account};
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (account->granted > 0) co_return account->granted;
      if (!account->reading() || !account->wait) co_return std::unexpected(NoRoom::Ended);
      timer->expires_at(account->wait->from + state->wait_limit);
    }
    co_await (timer->async_wait(kUseTuple) || client_gone.wait());
    const ChangeLock lock(*state);
    if (account->granted > 0) co_return account->granted;
    if (!account->reading() || !account->wait) co_return std::unexpected(NoRoom::Ended);
    if (client_gone.is_set()) co_return std::unexpected(NoRoom::ClientLeft);
    const Clock::time_point now = Clock::now();
    Account::Wait& wait = *account->wait;
    if (!wait.refused) {
      if (now < wait.from + state->wait_limit) continue;
      if (holding_tally(*state, *account, wait.wanted).moved_at > wait.from) {
        wait.from = now;  // the bodies in its way moved: it waits on
        continue;
      }
    }
    state->warnings.push_back(fmt::format(
        "Refusing a request from {}: its body held {} bytes of the request-body budget and "
        "waited {} ms for more, which no other request could give back",
        account->share->peer, account->held,
        std::chrono::duration_cast<std::chrono::milliseconds>(now - began).count()));
    co_return std::unexpected(NoRoom::Busy);
  }
}

void BodyRoom::complete(std::size_t size) {
  if (!account_) return;
  State& state = *state_;
  Account& account = *account_;
  std::lock_guard lock(state.mutex);
  if (!account.reading()) return;
  const auto now = state.now();
  if (judge(state, account, now).judged) note_moved(state, account);
  drop_breaks(state, account);
  account.phase = Account::Phase::Whole;
  set_held(state, account, size);
  recount(state, account, now);
  serve_waiters(state, now);
}

}  // namespace tesmari::net
