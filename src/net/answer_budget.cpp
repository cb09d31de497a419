#include "net/answer_budget.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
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

constexpr std::string_view kAnswerLogTarget = "tesmari::net::server";
// A connection whose client took none of its answers for this long takes nothing: its own
// answers that wait are refused.
constexpr Clock::duration kQuietAfter = std::chrono::seconds(1);
// An answer whose client took none of it for this much of the time it held bytes has
// stalled: it gives its room back before those that merely take long. Longer than a few
// looks at a socket that a slow reader empties (a second of the meter's window in all).
constexpr Clock::duration kAnswerStalledAfter = std::chrono::seconds(1);
// How often the first waiters look again; a judgement of the answers is used for as long.
constexpr Clock::duration kAnswerRecheck = std::chrono::milliseconds(250);
// A peer whose answers are ended is warned of once in this time at most, with a count of
// those ended since, so that a peer that keeps asking for answers it does not take fills no
// log.
constexpr Clock::duration kWarnEvery = std::chrono::seconds(1);
// Peers warned of that are remembered before those warned of more than kWarnEvery ago are
// forgotten.
constexpr std::size_t kPeersRemembered = 1024;
constexpr double kHeldForever = std::numeric_limits<double>::infinity();

// One whole answer waiting for room, in its connection's queue. Lives in hold_whole's frame.
struct AnswerWaiter {
  const std::size_t bytes;
  AnswerRoom::Account* const account;  // whose room it waits for
  // The timer its wait sleeps on, cancelled (on its executor) to wake it.
  const std::shared_ptr<asio::steady_timer> wake;
  // Guarded by the budget's mutex.
  bool granted = false;  // its room was taken for it
  bool queued = false;   // in its connection's queue
  std::list<AnswerWaiter*>::iterator in_queue{};
};

constexpr std::size_t index_of(PeerPlace place) {
  return place == PeerPlace::Local ? 0 : 1;
}

}  // namespace

struct ConnectionAnswers::Share {
  Share(std::string peer_address, PeerPlace peer_place)
      : peer(std::move(peer_address)), place(peer_place) {}

  // Constant after construction.
  const std::string peer;
  const PeerPlace place;

  // Guarded by the budget's mutex; `held` is also read without it.
  std::atomic<std::size_t> held = 0;  // by all its answers, on their way back included
  // The client's last take of any of its answers, or when it began to hold.
  Clock::time_point progress{};
  std::list<AnswerWaiter*> waiters;  // its whole answers waiting for room, in the order they came
  bool in_line = false;              // its first waiter waits in the budget's line
  std::list<ConnectionAnswers::Share*>::iterator in_line_at;
};

struct AnswerRoom::Account : std::enable_shared_from_this<AnswerRoom::Account> {
  Account(std::shared_ptr<ConnectionAnswers::Share> connection_share,
          asio::any_io_executor answer_executor, std::function<void()> end_answer,
          Clock::time_point now)
      : share(std::move(connection_share)),
        executor(std::move(answer_executor)),
        end(std::move(end_answer)),
        meter(now) {}

  // What it holds that counts against the total: not what is on its way back.
  std::size_t counted() const { return held - returning; }
  bool remote() const { return share->place == PeerPlace::Remote; }

  // Constant after construction.
  const std::shared_ptr<ConnectionAnswers::Share> share;
  const asio::any_io_executor executor;
  const std::function<void()> end;

  // Guarded by the budget's mutex; `held` is also read without it.
  std::atomic<std::size_t> held = 0;
  // Of `held`, what its answer being ended will give back.
  std::size_t returning = 0;
  ProgressMeter meter;   // active while it holds bytes that count
  bool closed = false;   // its room is gone
  bool holding = false;  // in the budget's holders: it has bytes that count
  std::list<AnswerRoom::Account*>::iterator in_holders;
};

namespace {

using AnswerAccount = AnswerRoom::Account;
using AnswerShare = ConnectionAnswers::Share;

// How long an answer would keep its room, from what its client took over the last second of
// the time it held bytes.
struct AnswerJudgement {
  bool judged = false;  // it held bytes for a whole window; too young to judge before
  Clock::duration quiet{};
  double rate = 0;  // bytes a second
  double hold = 0;  // seconds; kHeldForever when its client takes nothing
};

AnswerJudgement judge_answer(const AnswerAccount& account, Clock::time_point now) {
  const ProgressMeter::Reading reading = account.meter.read(now);
  if (reading.active < ProgressMeter::kWindow) return {};
  AnswerJudgement judgement;
  judgement.judged = true;
  judgement.rate = reading.rate();
  judgement.quiet = reading.since_last_byte;
  judgement.hold = judgement.quiet >= kAnswerStalledAfter || judgement.rate <= 0
                       ? kHeldForever
                       : static_cast<double>(account.counted()) / judgement.rate;
  return judgement;
}

// The answers judged at the last look, in the order they give room back: the longest holders
// first, those that stalled (for ever) the longest quiet first. What they held then is summed,
// in all and of remote peers, so that whether they can make enough is known without walking
// them.
class Ranking {
 public:
  struct Entry {
    std::shared_ptr<AnswerAccount> account;
    double hold;
    Clock::duration quiet;
    std::size_t held;
    bool remote;
  };

  void rank(std::vector<Entry> entries) {
    entries_ = std::move(entries);
    std::ranges::sort(entries_, [](const Entry& a, const Entry& b) {
      return a.hold != b.hold ? a.hold > b.hold : a.quiet > b.quiet;
    });
    held_before_.assign(1, {});
    for (const Entry& entry : entries_) {
      Sums next = held_before_.back();
      next.all += entry.held;
      if (entry.remote) next.remote += entry.held;
      held_before_.push_back(next);
    }
  }
  std::span<const Entry> entries() const { return entries_; }

  // What the answers that would keep their room longer than `hold` held at the look: all of
  // them, or remote peers' only.
  std::size_t held_longer_than(double hold, bool remote_only) const {
    return sum(longer_than(hold), remote_only);
  }
  // What remote peers' answers that would keep it `hold` or less, but would keep some, held
  // at the look, up to the first that makes `enough` with those before it.
  std::size_t remote_within(double hold, std::size_t enough) const {
    const std::size_t first = longer_than(hold);
    const std::size_t before = held_before_[first].remote;
    const auto end = held_before_.begin() + static_cast<std::ptrdiff_t>(held_before_.size());
    const auto reached = std::lower_bound(
        held_before_.begin() + static_cast<std::ptrdiff_t>(first), end, before + enough,
        [](const Sums& sums, std::size_t value) { return sums.remote < value; });
    return (reached == end ? held_before_.back().remote : reached->remote) - before;
  }

 private:
  struct Sums {
    std::size_t all = 0;
    std::size_t remote = 0;
  };

  std::size_t longer_than(double hold) const {
    return static_cast<std::size_t>(
        std::partition_point(entries_.begin(), entries_.end(),
                             [hold](const Entry& entry) { return entry.hold > hold; }) -
        entries_.begin());
  }
  std::size_t sum(std::size_t count, bool remote_only) const {
    return remote_only ? held_before_[count].remote : held_before_[count].all;
  }

  std::vector<Entry> entries_;
  std::vector<Sums> held_before_ = {Sums{}};  // [i]: what entries_[0, i) held
};

}  // namespace

struct AnswerBudget::State {
  State(std::size_t total_bytes, std::size_t per_connection_bytes, std::chrono::milliseconds wait,
        AnswerBudget::Now clock)
      : total(total_bytes),
        per_connection(per_connection_bytes),
        remote_part(total_bytes / 2),
        wait_limit(wait),
        now(std::move(clock)) {}

  // Constant after construction.
  const std::size_t total;
  const std::size_t per_connection;
  const std::size_t remote_part;  // the most remote peers hold together
  const std::chrono::milliseconds wait_limit;
  const AnswerBudget::Now now;

  mutable std::mutex mutex;
  // Guarded by mutex; `remote_counted` is also read without it.
  std::size_t held = 0;
  std::size_t returning = 0;  // of held, on its way back
  std::atomic<std::size_t> remote_counted = 0;
  // The answers with bytes that count.
  std::list<AnswerAccount*> holders;
  // For local clients and remote peers apart: the connections whose first waiter needs room
  // in the total, in the order they began to wait; the first is served first.
  std::array<std::list<AnswerShare*>, 2> lines;
  // The last look.
  std::optional<Clock::time_point> looked_at;
  Ranking ranking;
  // WARNs of the change in progress, logged once the mutex is released.
  std::vector<std::string> warnings;
  // The peers whose answers were ended lately: when they were last warned of, and how many
  // of their answers were ended since.
  struct Warned {
    Clock::time_point at;
    std::size_t since = 0;
  };
  std::unordered_map<std::string, Warned> warned;
};

namespace {

using AnswerState = AnswerBudget::State;

// The budget's mutex, held for a change that may end answers or refuse one: their WARNs are
// logged once it is released, so that no answer waits for the log.
class Change : public util::WarnAfterUnlock {
 public:
  explicit Change(AnswerState& state)
      : WarnAfterUnlock(state.mutex, state.warnings, kAnswerLogTarget) {}
};

double answer_wait_seconds(const AnswerState& state) {
  return Seconds(state.wait_limit).count();
}

std::size_t counted(const AnswerState& state) {
  return state.held - state.returning;
}

// ---- What is held (REQUIRES: mutex held) --------------------------------------------------

// Keeps the holders and the meter in line with what `account` counts.
void note_counted(AnswerState& state, AnswerAccount& account, Clock::time_point now) {
  const bool holding = account.counted() > 0;
  account.meter.set_active(holding, now);
  if (holding == account.holding) return;
  account.holding = holding;
  if (holding) {
    account.in_holders = state.holders.insert(state.holders.end(), &account);
  } else {
    state.holders.erase(account.in_holders);
  }
}

void add(AnswerState& state, AnswerAccount& account, std::size_t bytes, Clock::time_point now) {
  if (bytes == 0) return;
  AnswerShare& share = *account.share;
  if (share.held == 0) share.progress = now;
  state.held += bytes;
  if (account.remote()) state.remote_counted += bytes;
  account.held += bytes;
  share.held += bytes;
  note_counted(state, account, now);
}

void remove(AnswerState& state, AnswerAccount& account, std::size_t bytes, Clock::time_point now) {
  bytes = std::min(bytes, account.held.load());
  const std::size_t returned = std::min(bytes, account.returning);
  account.returning -= returned;
  state.returning -= returned;
  if (account.remote()) state.remote_counted -= bytes - returned;
  account.held -= bytes;
  account.share->held -= bytes;
  state.held -= bytes;
  note_counted(state, account, now);
}

// Whether `bytes` more fit the connection's share: within it, or alone.
bool fits_share(const AnswerState& state, const AnswerShare& share, std::size_t bytes) {
  return share.held == 0 || share.held + bytes <= state.per_connection;
}

// Whether the client of `share` takes nothing: it holds answer bytes of which the client took
// none for kQuietAfter.
bool is_quiet(const AnswerShare& share, Clock::time_point now) {
  return share.held > 0 && now - share.progress >= kQuietAfter;
}

// How much room `bytes` more of a client at `place` need past its part of the total: 0 when
// they fit, or would be alone in the server, or (a remote peer's) alone among remote peers
// within the total.
std::size_t shortfall(const AnswerState& state, PeerPlace place, std::size_t bytes) {
  const std::size_t all = counted(state);
  if (all == 0) return 0;
  const std::size_t past_total = all + bytes > state.total ? all + bytes - state.total : 0;
  const std::size_t remote = state.remote_counted;
  if (place == PeerPlace::Local || remote == 0) return past_total;
  const std::size_t past_part =
      remote + bytes > state.remote_part ? remote + bytes - state.remote_part : 0;
  return std::max(past_total, past_part);
}

// Judges every answer that holds bytes afresh, and orders them.
void look_at_answers(AnswerState& state, Clock::time_point now) {
  std::vector<Ranking::Entry> entries;
  entries.reserve(state.holders.size());
  for (AnswerAccount* account : state.holders) {
    const AnswerJudgement judgement = judge_answer(*account, now);
    if (!judgement.judged) continue;
    entries.push_back({account->shared_from_this(), judgement.hold, judgement.quiet,
                       account->counted(), account->remote()});
  }
  state.ranking.rank(std::move(entries));
  state.looked_at = now;
}

// Warns that an answer of `account` is ended, unless its peer was warned of less than
// kWarnEvery ago: that answer is counted for the next warning.
void warn_of_end(AnswerState& state, const AnswerAccount& account, const AnswerJudgement& judgement,
                 Clock::time_point now) {
  const std::string& peer = account.share->peer;
  if (state.warned.size() >= kPeersRemembered && !state.warned.contains(peer)) {
    std::erase_if(state.warned,
                  [now](const auto& entry) { return now - entry.second.at >= kWarnEvery; });
  }
  const auto [at, first] = state.warned.try_emplace(peer);
  AnswerState::Warned& warned = at->second;
  if (!first && now - warned.at < kWarnEvery) {
    ++warned.since;
    return;
  }
  std::string warning = fmt::format(
      "Ending an answer to {}: its client took {:.0f} bytes a second of the {} bytes it holds, "
      "and another answer needs the room",
      peer, judgement.rate, account.counted());
  if (warned.since > 0) {
    warning += fmt::format(" ({} more of its answers were ended since the last such warning)",
                           warned.since);
  }
  state.warnings.push_back(std::move(warning));
  warned = {now, 0};
}

void end_answer(AnswerState& state, AnswerAccount& account, const AnswerJudgement& judgement,
                Clock::time_point now) {
  warn_of_end(state, account, judgement, now);
  const std::size_t back = account.counted();
  state.returning += back;
  if (account.remote()) state.remote_counted -= back;
  account.returning = account.held;
  note_counted(state, account, now);
  if (account.end) asio::post(account.executor, account.end);
}

// Whether an answer of a client at `place` may take room back from one of a remote peer
// (`remote`) or of the machine's own clients: a remote peer's answer from remote peers' only.
bool gives_to(bool remote, PeerPlace place) {
  return remote || place == PeerPlace::Local;
}

// Whether `bytes` more of an answer of `share` fit its part of the total, at once or once the
// answers that would keep their room longest end, when together they make enough (nobody's
// answer ends for nothing). Those that give room back: answers that would keep it longer than
// the wait limit, that may give it to this one (gives_to); and for a local client's, while
// remote peers hold past their half, any remote answer judged, until they no longer do.
bool make_room(AnswerState& state, const AnswerShare& share, std::size_t bytes) {
  const std::size_t needed = shortfall(state, share.place, bytes);
  if (needed == 0) return true;
  const Clock::time_point now = state.now();
  if (!state.looked_at || now - *state.looked_at >= kAnswerRecheck || now < *state.looked_at) {
    look_at_answers(state, now);
  }
  const double limit = answer_wait_seconds(state);
  const bool local = share.place == PeerPlace::Local;
  const std::size_t remote = state.remote_counted;
  const std::size_t excess = local && remote > state.remote_part ? remote - state.remote_part : 0;
  // Remote long holders free room past the remote half too; the rest of it is to come from
  // the other remote answers judged.
  const std::size_t remote_long = state.ranking.held_longer_than(limit, true);
  const std::size_t excess_left = excess > remote_long ? excess - remote_long : 0;
  const std::size_t freeable =
      state.ranking.held_longer_than(limit, !gives_to(false, share.place)) +
      (excess_left > 0 ? state.ranking.remote_within(limit, excess_left) : 0);
  if (freeable < needed) return false;
  std::vector<std::pair<AnswerAccount*, AnswerJudgement>> ending;
  std::size_t freed = 0;
  std::size_t freed_past_part = 0;
  for (const Ranking::Entry& entry : state.ranking.entries()) {
    if (freed >= needed || (entry.hold <= limit && freed_past_part >= excess)) break;
    AnswerAccount& other = *entry.account;
    if (!gives_to(other.remote(), share.place) || other.closed || other.counted() == 0) continue;
    const AnswerJudgement judgement = judge_answer(other, now);
    const bool long_holder = judgement.judged && judgement.hold > limit;
    const bool past_part = judgement.judged && other.remote() && freed_past_part < excess;
    if (!long_holder && !past_part) continue;
    ending.emplace_back(&other, judgement);
    freed += other.counted();
    if (other.remote()) freed_past_part += other.counted();
  }
  if (freed < needed) return false;  // not enough: nobody's answer ends for nothing
  for (const auto& [other, judgement] : ending) end_answer(state, *other, judgement, now);
  return true;
}

// ---- The lines for the total (REQUIRES: mutex held) ---------------------------------------

std::list<AnswerShare*>& line_of(AnswerState& state, const AnswerShare& share) {
  return state.lines[index_of(share.place)];
}

void wake(const AnswerWaiter& waiter) {
  asio::post(waiter.wake->get_executor(), [timer = waiter.wake] { timer->cancel(); });
}

void join_line(AnswerState& state, AnswerShare& share) {
  std::list<AnswerShare*>& line = line_of(state, share);
  share.in_line = true;
  share.in_line_at = line.insert(line.end(), &share);
}

// Takes `share` out of its line; the one behind it, when it becomes the first, is woken to
// look for the room it needs.
void leave_line(AnswerState& state, AnswerShare& share) {
  if (!share.in_line) return;
  std::list<AnswerShare*>& line = line_of(state, share);
  const bool first = line.front() == &share;
  line.erase(share.in_line_at);
  share.in_line = false;
  if (first && !line.empty()) wake(*line.front()->waiters.front());
}

bool first_in_line(AnswerState& state, const AnswerShare& share) {
  return share.in_line && line_of(state, share).front() == &share;
}

// The first waiter of `share` takes its room.
void grant(AnswerState& state, AnswerShare& share, Clock::time_point now) {
  AnswerWaiter& waiter = *share.waiters.front();
  add(state, *waiter.account, waiter.bytes, now);
  waiter.granted = true;
  waiter.queued = false;
  share.waiters.pop_front();
  leave_line(state, share);
}

// Room came back: it goes to the lines in turn, local clients' first, while the first of each
// fits.
void serve_lines(AnswerState& state) {
  for (std::list<AnswerShare*>& line : state.lines) {
    while (!line.empty()) {
      AnswerShare& share = *line.front();
      AnswerWaiter& waiter = *share.waiters.front();
      if (!fits_share(state, share, waiter.bytes)) {
        // Its connection took more meanwhile: it waits for its client, then queues again.
        leave_line(state, share);
        wake(waiter);
        continue;
      }
      if (!make_room(state, share, waiter.bytes)) break;
      grant(state, share, state.now());
      wake(waiter);
    }
  }
}

// When the first waiter of `share` is to look again by itself: when its own client would be
// quiet, and, first in its line, at the next judgement (room may then be taken back). Past
// both, nothing changes but through the events that wake it.
Clock::time_point next_look(AnswerState& state, const AnswerShare& share, Clock::time_point now) {
  Clock::time_point at = Clock::time_point::max();
  if (share.held > 0) at = share.progress + kQuietAfter;
  if (first_in_line(state, share)) at = std::min(at, now + kAnswerRecheck);
  return at;
}

// `at` on the budget's clock, on the timers' clock.
Clock::time_point on_timer_clock(const AnswerState& state, Clock::time_point at) {
  if (at == Clock::time_point::max()) return at;
  return Clock::now() + (at - state.now());
}

}  // namespace

// ---- AnswerBudget -----------------------------------------------------------------------

AnswerBudget::AnswerBudget(std::size_t total, std::size_t per_connection,
                           std::chrono::milliseconds wait_limit, Now now)
    : state_(std::make_shared<AnswerState>(total, per_connection, wait_limit, std::move(now))) {}

std::size_t AnswerBudget::held() const {
  std::lock_guard lock(state_->mutex);
  return state_->held;
}

// ---- ConnectionAnswers ------------------------------------------------------------------

ConnectionAnswers::ConnectionAnswers(std::shared_ptr<AnswerBudget> budget, std::string peer,
                                     PeerPlace place)
    : state_(budget->state_), share_(std::make_shared<AnswerShare>(std::move(peer), place)) {}

AnswerRoom ConnectionAnswers::open_answer(const asio::any_io_executor& executor,
                                          std::function<void()> end) {
  return AnswerRoom(
      state_, std::make_shared<AnswerAccount>(share_, executor, std::move(end), state_->now()));
}

std::size_t ConnectionAnswers::held() const {
  return share_->held;
}

bool ConnectionAnswers::full() const {
  return share_->held >= state_->per_connection;
}

bool ConnectionAnswers::crowded() const {
  return full() ||
         (share_->place == PeerPlace::Remote && state_->remote_counted >= state_->remote_part);
}

// ---- AnswerRoom -------------------------------------------------------------------------

AnswerRoom::AnswerRoom(AnswerRoom&& other) noexcept
    : state_(std::move(other.state_)), account_(std::move(other.account_)) {}

AnswerRoom& AnswerRoom::operator=(AnswerRoom&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
    account_ = std::move(other.account_);
  }
  return *this;
}

AnswerRoom::~AnswerRoom() {
  close();
}

void AnswerRoom::close() noexcept {
  if (!account_) return;
  AnswerState& state = *state_;
  {
    Change change(state);
    AnswerAccount& account = *account_;
    remove(state, account, account.held.load(), state.now());
    account.closed = true;
    serve_lines(state);
  }
  account_.reset();
  state_.reset();
}

std::size_t AnswerRoom::held() const {
  return account_ ? account_->held.load() : 0;
}

bool AnswerRoom::try_hold_whole(std::size_t bytes) {
  if (!account_) return true;
  AnswerState& state = *state_;
  AnswerAccount& account = *account_;
  AnswerShare& share = *account.share;
  Change change(state);
  const bool in_turn = share.waiters.empty() && line_of(state, share).empty();
  if ((bytes > kSmallAnswer && !in_turn) || !fits_share(state, share, bytes) ||
      !make_room(state, share, bytes)) {
    return false;
  }
  add(state, account, bytes, state.now());
  return true;
}

asio::awaitable<AnswerRoom::Wait> AnswerRoom::hold_whole(std::size_t bytes, OneShotEvent gone) {
  if (!account_) co_return Wait::Held;
  AnswerState& state = *state_;
  AnswerAccount& account = *account_;
  AnswerShare& share = *account.share;
  // (No co_await inside the braces: g++ 12 miscompiles it.)
  const auto executor = co_await asio::this_coro::executor;
  AnswerWaiter waiter{bytes, &account, std::make_shared<asio::steady_timer>(executor)};
  Clock::time_point began;
  {
    std::lock_guard lock(state.mutex);
    began = state.now();
    waiter.queued = true;
    waiter.in_queue = share.waiters.insert(share.waiters.end(), &waiter);
  }
  const Clock::time_point given_up = began + state.wait_limit;
  // However the wait ends, the waiter leaves its connection's queue, and the next one in it
  // takes over when it was the first.
  struct Leave {
    AnswerState& state;
    AnswerShare& share;
    AnswerWaiter& waiter;
    ~Leave() {
      std::lock_guard lock(state.mutex);
      bool first = waiter.granted;
      if (waiter.queued) {
        first = share.waiters.front() == &waiter;
        if (first) leave_line(state, share);
        share.waiters.erase(waiter.in_queue);
      }
      if (first && !share.waiters.empty()) wake(*share.waiters.front());
    }
  } leave{state, share, waiter};

  for (;;) {
    {
      Change change(state);
      if (waiter.granted) co_return Wait::Held;
      const Clock::time_point now = state.now();
      Clock::time_point look_at = Clock::time_point::max();
      if (share.waiters.front() == &waiter) {
        if (is_quiet(share, now)) co_return Wait::Refused;
        if (!fits_share(state, share, bytes)) {
          leave_line(state, share);
        } else {
          if (!share.in_line) join_line(state, share);
          if (first_in_line(state, share) && make_room(state, share, bytes)) {
            grant(state, share, now);
            co_return Wait::Held;
          }
        }
        look_at = next_look(state, share, now);
      }
      // Every wait ends: answers whose clients take them in time keep their room.
      if (now >= given_up) {
        state.warnings.push_back(fmt::format(
            "Refusing an answer of {} bytes to {}: it waited {} ms for room among the answers "
            "that clients have not taken",
            bytes, share.peer,
            std::chrono::duration_cast<std::chrono::milliseconds>(now - began).count()));
        co_return Wait::Refused;
      }
      waiter.wake->expires_at(on_timer_clock(state, std::min(look_at, given_up)));
    }
    co_await (waiter.wake->async_wait(kUseTuple) || gone.wait());
    if (gone.is_set()) {
      std::lock_guard lock(state.mutex);
      co_return waiter.granted ? Wait::Held : Wait::Gone;
    }
  }
}

void AnswerRoom::hold(std::size_t bytes) {
  if (!account_ || bytes == 0) return;
  std::lock_guard lock(state_->mutex);
  add(*state_, *account_, bytes, state_->now());
}

void AnswerRoom::release(std::size_t bytes) {
  if (!account_ || bytes == 0) return;
  AnswerState& state = *state_;
  Change change(state);
  remove(state, *account_, bytes, state.now());
  // A connection's first waiter, once its share has room for it, takes its place in its line
  // (woken to look for room when it is the first there); and the lines may have room now.
  AnswerShare& share = *account_->share;
  if (!share.waiters.empty() && !share.in_line &&
      fits_share(state, share, share.waiters.front()->bytes)) {
    join_line(state, share);
    if (first_in_line(state, share)) wake(*share.waiters.front());
  }
  serve_lines(state);
}

void AnswerRoom::delivered(std::size_t bytes) {
  if (!account_ || bytes == 0) return;
  AnswerState& state = *state_;
  // Nothing held by the connection: neither the answer's rate nor its client's last take
  // matters.
  if (account_->share->held == 0) return;
  std::lock_guard lock(state.mutex);
  const Clock::time_point now = state.now();
  account_->meter.note_bytes(bytes, now);
  account_->share->progress = now;
}

}  // namespace tesmari::net
