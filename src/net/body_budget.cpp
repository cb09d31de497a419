#include "net/body_budget.hpp"

#include <algorithm>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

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
using Account = BodyRoom::Account;
using Share = ConnectionBodyBudget::Share;

constexpr std::string_view kBudgetLogTarget = "tesmari::net::server";
// A body is judged once it has been free to send for a whole window, and keeps its room if
// it brought at least this much in the window's time.
constexpr double kSaneRate = 1 << 20;
// A body that brought nothing for this much of the time it was free to send is stalled: it
// gives its room back before the merely slow.
constexpr Clock::duration kStalledAfter = std::chrono::milliseconds(500);
// How often the first waiter looks again for bodies that have grown slow, or stuck.
constexpr Clock::duration kRecheck = std::chrono::milliseconds(250);

}  // namespace

struct ConnectionBodyBudget::Share {
  Share(std::string peer_address, Clock::time_point now)
      : peer(std::move(peer_address)), meter(now) {}

  const std::string peer;
  // Guarded by the budget's mutex.
  std::size_t held = 0;
  std::list<Account*> accounts;
  // The connection's progress: the bytes of all its bodies, over the time any of them was
  // free to send (`sending` of them are).
  ProgressMeter meter;
  std::size_t sending = 0;
  // The body that may go past the share because every other body of the connection waits.
  Account* breaker = nullptr;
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

  // Guarded by the budget's mutex. The room it holds is what its client may send, or what
  // came when that is more (a client that sent before it learnt of a smaller window).
  std::size_t held = 0;
  std::uint64_t given = 0;  // what its client may send in all
  std::uint64_t arrived = 0;
  std::optional<std::uint64_t> most;  // set when its reader begins
  bool whole = false;
  bool ended = false;
  bool taken = false;    // it took room of its own (beyond what it was given without asking)
  bool sending = false;  // counted in its share's `sending`
  ProgressMeter meter;
  std::list<Account*>::iterator in_all;
  std::list<Account*>::iterator in_share;
  // While its reader waits for room: how much, whether it was handed over, and the timer
  // that the waiting reader sleeps on (cancelled, on its executor, to wake it).
  bool waiting = false;
  std::size_t wanted = 0;
  bool granted = false;
  std::shared_ptr<asio::steady_timer> wake;
  std::list<Account*>::iterator in_waiting;

  // What it still needs to be whole; 0 before its reader began.
  std::uint64_t need() const { return most && *most > given ? *most - given : 0; }
  // Whether its client may send: it has room it has not filled.
  bool may_send() const { return !whole && !ended && given > arrived; }
};

struct BodyBudget::State {
  State(std::size_t total_bytes, std::size_t per_connection_bytes, std::chrono::milliseconds wait,
        BodyBudget::Now clock)
      : total(total_bytes),
        per_connection(per_connection_bytes),
        admitted(total_bytes - std::min(per_connection_bytes, total_bytes / 2)),
        wait_limit(wait),
        now(std::move(clock)) {}

  // Constant after construction.
  const std::size_t total;
  const std::size_t per_connection;
  const std::size_t admitted;  // what bodies are let in up to; the rest is kept
  const std::chrono::milliseconds wait_limit;
  const BodyBudget::Now now;  // for progress

  std::mutex mutex;
  // Guarded by mutex.
  std::size_t held = 0;
  std::list<Account*> accounts;
  std::list<Account*> waiting;  // in the order they began to wait
  // Bodies that may go past the admitted room into the kept room, as far as they need to
  // be whole: those whose needs the kept room holds, or the one that goes on when every
  // body waits.
  std::vector<Account*> finishing;
};

namespace {

using State = BodyBudget::State;

// ---- Judging progress (REQUIRES: mutex held) -----------------------------------------

struct Laggard {
  Account* account;
  bool stalled;
  Clock::duration quiet;  // free to send, without a byte
  double rate;
};

// `account` as a body that brings too little: none when it is whole, holds nothing, has
// not been free to send for a whole window yet, or brings enough.
std::optional<Laggard> lagging(Account& account, Clock::time_point now) {
  if (account.whole || account.ended || account.held == 0) return std::nullopt;
  const ProgressMeter::Reading reading = account.meter.read(now);
  if (reading.active < ProgressMeter::kWindow) return std::nullopt;
  const double rate = reading.rate();
  if (rate >= kSaneRate) return std::nullopt;
  return Laggard{&account, reading.since_last_byte >= kStalledAfter, reading.since_last_byte, rate};
}

// `account` as a body that progresses too little to keep its room. A body of a connection
// that brings enough in all is not judged alone: its client sends the connection's bodies
// side by side (HTTP/2 streams), each a part of what it sends.
std::optional<Laggard> judge(Account& account, Clock::time_point now) {
  auto laggard = lagging(account, now);
  if (laggard && account.share->meter.read(now).rate() >= kSaneRate) return std::nullopt;
  return laggard;
}

// The least progressing first: stalled ones (the longest quiet first), then the slowest.
bool progresses_less(const Laggard& a, const Laggard& b) {
  if (a.stalled != b.stalled) return a.stalled;
  if (a.stalled) return a.quiet > b.quiet;
  return a.rate < b.rate;
}

// Whether none of `accounts` can free room by itself: none is whole (to be answered and
// give its room back), and none that may send is progressing (or too young to tell).
bool stuck(const std::list<Account*>& accounts, Clock::time_point now) {
  for (Account* account : accounts) {
    if (account->ended) continue;
    if (account->whole) {
      if (account->held > 0) return false;
    } else if (account->may_send() && !lagging(*account, now)) {
      return false;
    }
  }
  return true;
}

// ---- Changing what is held (REQUIRES: mutex held) ------------------------------------

// Keeps the meters' idea of when the client may send in line with the account.
void note_change(Account& account, Clock::time_point now) {
  const bool sending = account.may_send();
  account.meter.set_active(sending, now);
  if (sending == account.sending) return;
  account.sending = sending;
  Share& share = *account.share;
  share.sending = sending ? share.sending + 1 : share.sending - 1;
  share.meter.set_active(share.sending > 0, now);
}

void set_held(State& state, Account& account, std::size_t held) {
  state.held = state.held - account.held + held;
  account.share->held = account.share->held - account.held + held;
  account.held = held;
}

bool is_finishing(const State& state, const Account& account) {
  return std::ranges::find(state.finishing, &account) != state.finishing.end();
}

// What the finishing bodies still need, in all.
std::uint64_t finishing_needs(const State& state) {
  std::uint64_t needs = 0;
  for (const Account* account : state.finishing) needs += account->need();
  return needs;
}

// Lets `account` go past the admitted room when all it needs to be whole fits what is
// left of the kept room; true when it may.
bool let_finish(State& state, Account& account) {
  if (is_finishing(state, account)) return true;
  const std::uint64_t need = account.need();
  if (need == 0 || state.held + need + finishing_needs(state) > state.total) return false;
  state.finishing.push_back(&account);
  return true;
}

// A body that needs no more room stops going past a bound.
void drop_breaks(State& state, Account& account) {
  std::erase(state.finishing, &account);
  if (account.share->breaker == &account) account.share->breaker = nullptr;
}

void wake(Account& account) {
  asio::post(account.wake->get_executor(), [timer = account.wake] { timer->cancel(); });
}

// Takes a waiting account out of the queue; the one behind it, when it becomes the first,
// is woken to take over the looks.
void stop_waiting(State& state, Account& account) {
  if (!account.waiting) return;
  const bool first = state.waiting.front() == &account;
  state.waiting.erase(account.in_waiting);
  account.waiting = false;
  if (first && !state.waiting.empty()) wake(*state.waiting.front());
}

void grant(State& state, Account& account, std::size_t bytes, Clock::time_point now) {
  account.given += bytes;
  set_held(state, account, static_cast<std::size_t>(std::max(account.given, account.arrived)));
  note_change(account, now);
}

// Whether `bytes` more fit the connection's share of `account`: within it, or past it as
// the body that breaks the share's wait, or as a finishing body (whose whole need the kept
// room holds, so that it goes on whatever its connection's other bodies hold).
bool fits_share(const State& state, const Account& account, std::size_t bytes) {
  return account.share->held + bytes <= state.per_connection ||
         account.share->breaker == &account || is_finishing(state, account);
}

// Whether `bytes` more fit the server's total for `account`: within the admitted room,
// short of what the finishing bodies still need, or as a finishing body itself.
bool fits_total(const State& state, const Account& account, std::size_t bytes) {
  return is_finishing(state, account) ||
         (state.held + bytes <= state.admitted &&
          state.held + bytes + finishing_needs(state) <= state.total);
}

bool fits(const State& state, const Account& account, std::size_t bytes) {
  return fits_share(state, account, bytes) && fits_total(state, account, bytes);
}

// Room for `bytes` more of `account` without ending another body's request: at once, or
// past the admitted room when it can finish there. Only the server's total lets a body
// finish: one held by its connection's share waits for that share.
bool fits_or_finishes(State& state, Account& account, std::size_t bytes) {
  if (!fits_share(state, account, bytes)) return false;
  return fits_total(state, account, bytes) ||
         (let_finish(state, account) && fits_total(state, account, bytes));
}

// The waiters in the order room goes to them: those nearest to whole first (so that bodies
// held part-way are few, and a small body never waits behind a large one), in the order
// they came among equals.
std::vector<Account*> in_turn(const State& state) {
  std::vector<Account*> waiters(state.waiting.begin(), state.waiting.end());
  std::ranges::stable_sort(waiters, {}, &Account::need);
  return waiters;
}

void hand_over(State& state, Account& account, Clock::time_point now) {
  grant(state, account, account.wanted, now);
  account.granted = true;
  stop_waiting(state, account);
  wake(account);
}

// Hands room to the waiters that fit, in turn.
void serve_waiters(State& state, Clock::time_point now) {
  if (state.waiting.empty()) return;
  for (Account* account : in_turn(state)) {
    if (fits_or_finishes(state, *account, account->wanted)) hand_over(state, *account, now);
  }
}

void end_body(State& state, const Laggard& laggard, Clock::time_point now) {
  Account& account = *laggard.account;
  log::warn(kBudgetLogTarget,
            "Ending a request from {}: its body held {} bytes of the request-body budget and "
            "brought {:.0f} bytes a second, and another request needs the room",
            account.share->peer, account.held, laggard.rate);
  account.ended = true;
  drop_breaks(state, account);
  set_held(state, account, 0);
  note_change(account, now);
  if (account.waiting) {
    stop_waiting(state, account);
    wake(account);
  }
  if (account.end) asio::post(account.executor, account.end);
}

// Ends the requests of the least progressing bodies that make room for `bytes` more of
// `account`, when together they can; true when it fits then.
bool make_room(State& state, Account& account, std::size_t bytes, Clock::time_point now) {
  const auto shortfall = [](std::size_t held, std::size_t bound) {
    return held > bound ? held - bound : std::size_t{0};
  };
  std::size_t in_total =
      is_finishing(state, account) ? 0 : shortfall(state.held + bytes, state.admitted);
  std::size_t in_share = account.share->breaker == &account || is_finishing(state, account)
                             ? 0
                             : shortfall(account.share->held + bytes, state.per_connection);
  if (in_total == 0 && in_share == 0) return true;
  // Only the connection's own bodies give room back to its share.
  const std::list<Account*>& pool = in_share > 0 ? account.share->accounts : state.accounts;
  std::vector<Laggard> laggards;
  for (Account* other : pool) {
    if (other == &account) continue;
    if (auto laggard = judge(*other, now)) laggards.push_back(*laggard);
  }
  std::ranges::sort(laggards, progresses_less);
  std::size_t ending = 0;
  for (std::size_t freed_total = 0, freed_share = 0;
       freed_total < in_total || freed_share < in_share; ++ending) {
    if (ending == laggards.size()) return false;  // not enough: nobody is ended for nothing
    freed_total += laggards[ending].account->held;
    if (laggards[ending].account->share == account.share) {
      freed_share += laggards[ending].account->held;
    }
  }
  for (std::size_t i = 0; i < ending; ++i) end_body(state, laggards[i], now);
  return true;
}

// When every body that holds room waits for more, lets the one among the waiters that
// needs least to be whole go past the bound that holds them; for the server's total and
// for each connection's share.
void break_deadlocks(State& state, Clock::time_point now) {
  const auto least_needing = [&](auto blocked_by) -> Account* {
    Account* chosen = nullptr;
    for (Account* waiter : state.waiting) {
      if (!blocked_by(*waiter)) continue;
      if (!chosen || waiter->need() < chosen->need()) chosen = waiter;
    }
    return chosen;
  };
  if (state.finishing.empty() && !state.waiting.empty() && stuck(state.accounts, now)) {
    if (Account* chosen = least_needing(
            [&](const Account& waiter) { return state.held + waiter.wanted > state.admitted; })) {
      state.finishing.push_back(chosen);
    }
  }
  for (Account* waiter : state.waiting) {
    Share& share = *waiter->share;
    if (share.breaker || share.held + waiter->wanted <= state.per_connection ||
        !stuck(share.accounts, now)) {
      continue;
    }
    share.breaker = least_needing([&](const Account& other) {
      return other.share.get() == &share && share.held + other.wanted > state.per_connection;
    });
  }
}

// Room for `bytes` more of `account`: at once, past the admitted room when it can finish
// there, or by ending the requests of bodies that progress least; true when granted.
bool attempt(State& state, Account& account, std::size_t bytes, Clock::time_point now) {
  if (!fits_or_finishes(state, account, bytes) &&
      !(make_room(state, account, bytes, now) && fits(state, account, bytes))) {
    return false;
  }
  grant(state, account, bytes, now);
  return true;
}

// The first waiter's regular look: room for each waiter in turn, then a way out for those
// that wait on each other.
void look_again(State& state, Clock::time_point now) {
  for (Account* account : in_turn(state)) {
    if (fits_or_finishes(state, *account, account->wanted) ||
        (make_room(state, *account, account->wanted, now) &&
         fits(state, *account, account->wanted))) {
      hand_over(state, *account, now);
    }
  }
  break_deadlocks(state, now);
  serve_waiters(state, now);
}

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
    : budget_(std::move(budget)),
      share_(std::make_shared<Share>(std::move(peer), budget_->state_->now())) {}

ConnectionBodyBudget::~ConnectionBodyBudget() = default;

BodyRoom ConnectionBodyBudget::open_body(const asio::any_io_executor& executor,
                                         std::function<void()> end) {
  State& state = *budget_->state_;
  auto* account = new Account(share_, executor, std::move(end), state.now());
  std::lock_guard lock(state.mutex);
  account->in_all = state.accounts.insert(state.accounts.end(), account);
  account->in_share = share_->accounts.insert(share_->accounts.end(), account);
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
  {
    std::lock_guard lock(state.mutex);
    Account& account = *account_;
    stop_waiting(state, account);
    drop_breaks(state, account);
    set_held(state, account, 0);
    account.ended = true;  // it sends nothing more: its connection counts it no longer
    note_change(account, state.now());
    state.accounts.erase(account.in_all);
    account.share->accounts.erase(account.in_share);
    serve_waiters(state, state.now());
  }
  delete std::exchange(account_, nullptr);
  state_.reset();
}

std::uint64_t BodyRoom::given() const {
  if (!account_) return std::numeric_limits<std::uint64_t>::max();
  std::lock_guard lock(state_->mutex);
  return account_->given;
}

bool BodyRoom::ended() const {
  if (!account_) return false;
  std::lock_guard lock(state_->mutex);
  return account_->ended;
}

void BodyRoom::take_given(std::size_t bytes) {
  if (!account_) return;
  std::lock_guard lock(state_->mutex);
  if (account_->ended) return;
  grant(*state_, *account_, bytes, state_->now());
}

void BodyRoom::begin(std::uint64_t most) {
  if (!account_) return;
  std::lock_guard lock(state_->mutex);
  account_->most = most;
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
  account.share->meter.note_bytes(bytes, now);
  if (account.arrived > account.held) set_held(state, account, account.arrived);
  note_change(account, now);
}

std::size_t BodyRoom::take_at_once(std::size_t bytes) {
  if (!account_) return bytes;
  State& state = *state_;
  std::lock_guard lock(state.mutex);
  bytes = within_bounds(state, bytes);
  if (account_->ended || !fits_or_finishes(state, *account_, bytes)) return 0;
  grant(state, *account_, bytes, state.now());
  account_->taken = true;
  return bytes;
}

asio::awaitable<std::expected<std::size_t, BodyRoom::NoRoom>> BodyRoom::take(
    std::size_t bytes, OneShotEvent client_gone) {
  if (!account_) co_return bytes;
  State& state = *state_;
  Account& account = *account_;
  const auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
  Clock::time_point given_up = Clock::now() + state.wait_limit;
  {
    std::lock_guard lock(state.mutex);
    if (account.ended) co_return std::unexpected(NoRoom::Ended);
    bytes = within_bounds(state, bytes);
    const auto now = state.now();
    if (attempt(state, account, bytes, now)) {
      account.taken = true;
      co_return bytes;
    }
    // A body that holds room of its own waits for more as long as it takes: bodies that
    // wait for each other always finish. Only one that has none yet gives up in time.
    if (account.taken) given_up = Clock::time_point::max();
    account.waiting = true;
    account.wanted = bytes;
    account.granted = false;
    account.wake = timer;
    account.in_waiting = state.waiting.insert(state.waiting.end(), &account);
    break_deadlocks(state, now);
    serve_waiters(state, now);
  }
  // However the wait ends, the account leaves the queue; room handed over stays held.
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
      if (account.granted) {
        account.taken = true;
        co_return bytes;
      }
      if (account.ended) co_return std::unexpected(NoRoom::Ended);
      const bool first = state.waiting.front() == &account;
      timer->expires_at(first ? std::min(Clock::now() + kRecheck, given_up) : given_up);
    }
    co_await (timer->async_wait(kUseTuple) || client_gone.wait());
    std::lock_guard lock(state.mutex);
    if (account.granted) {
      account.taken = true;
      co_return bytes;
    }
    if (account.ended) co_return std::unexpected(NoRoom::Ended);
    if (client_gone.is_set()) co_return std::unexpected(NoRoom::ClientLeft);
    if (Clock::now() >= given_up) co_return std::unexpected(NoRoom::Busy);
    if (state.waiting.front() == &account) look_again(state, state.now());
  }
}

void BodyRoom::complete(std::size_t size) {
  if (!account_) return;
  State& state = *state_;
  std::lock_guard lock(state.mutex);
  Account& account = *account_;
  if (account.ended) return;
  const auto now = state.now();
  account.whole = true;
  drop_breaks(state, account);
  set_held(state, account, size);
  note_change(account, now);
  serve_waiters(state, now);
}

}  // namespace tesmari::net
