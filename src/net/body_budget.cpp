#include "net/body_budget.hpp"

#include <limits>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "net/completion_tokens.hpp"
#include "util/log.hpp"

namespace tesmari::net {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using Effects = BodyLedger::Effects;

constexpr std::string_view kBudgetLogTarget = "tesmari::net::server";

}  // namespace

struct BodyRoom::Account : BodyLedger::Body {
  Account(std::shared_ptr<BodyLedger::Share> share, std::size_t fixed,
          asio::any_io_executor body_executor, std::function<void()> end_request)
      : Body(std::move(share), fixed),
        executor(std::move(body_executor)),
        end(std::move(end_request)) {}

  // Constant after construction.
  const asio::any_io_executor executor;
  const std::function<void()> end;
  // The timer its waits sleep on (cancelled, on its executor, to wake one): made under the
  // budget's mutex at its first wait, constant after.
  std::shared_ptr<asio::steady_timer> wake;
};

struct BodyBudget::State {
  State(BodyLedger::Limits limits, BodyBudget::Now clock)
      : now(std::move(clock)), ledger(limits) {}

  const BodyBudget::Now now;
  std::mutex mutex;
  // Guarded by mutex.
  BodyLedger ledger;
  bool looking = false;  // the task that looks at the bodies while looks are due runs
  // The timer that task sleeps on till the next look is due, and whether it was woken for a
  // look due sooner than it was set for (the budget's clock ran ahead of the timers').
  std::shared_ptr<asio::steady_timer> look_timer;
  bool poked = false;
};

namespace {

using State = BodyBudget::State;
using Account = BodyRoom::Account;

// `at` on the budget's clock, on the timers' clock.
Clock::time_point on_timer_clock(const State& state, Clock::time_point at) {
  return Clock::now() + (at - state.now());
}

void wake(const Account& account) {
  if (account.wake) {
    asio::post(account.wake->get_executor(), [timer = account.wake] { timer->cancel(); });
  }
}

// Tells the bodies what a change did to them, once the budget's mutex is released: waiters
// are woken, the requests of bodies whose room was taken back end, and both are logged.
void tell(const Effects& effects) {
  for (const BodyLedger::Effect& effect : effects) {
    const auto& account = static_cast<const Account&>(*effect.body);
    switch (effect.kind) {
      case BodyLedger::Effect::Kind::Granted:
        break;
      case BodyLedger::Effect::Kind::Refused:
        log::warn(kBudgetLogTarget,
                  "Refusing a request from {}: its body held {} bytes of the request-body budget "
                  "and waited {} ms for more, which no other request could give back",
                  account.share->peer, effect.held,
                  std::chrono::duration_cast<std::chrono::milliseconds>(effect.waited).count());
        break;
      case BodyLedger::Effect::Kind::Ended:
        log::warn(kBudgetLogTarget,
                  "Ending a request from {}: its body held {} bytes of the request-body budget "
                  "and brought {:.0f} bytes a second, and another request needs the room",
                  account.share->peer, effect.held, effect.rate);
        if (account.end) asio::post(account.executor, account.end);
        break;
    }
    wake(account);
  }
}

asio::awaitable<void> keep_looking(std::weak_ptr<State> weak);

// A change to the ledger under the budget's mutex. What it does to other bodies is told
// once the mutex is released; the task that looks at the bodies runs, on `executor`, while
// looks are due.
class LedgerChange {
 public:
  LedgerChange(const std::shared_ptr<State>& state, const asio::any_io_executor& executor)
      : state_(state), executor_(executor), lock_(state->mutex), now_(state->now()) {}
  ~LedgerChange() {
    std::shared_ptr<asio::steady_timer> poke;
    bool start = false;
    if (const std::optional<Clock::time_point> due = state_->ledger.next_look()) {
      if (!state_->looking) {
        state_->looking = start = true;
      } else if (*due <= now_ && state_->look_timer && !state_->poked) {
        state_->poked = true;
        poke = state_->look_timer;
      }
    }
    lock_.unlock();
    // (The task may run at once, on this thread, and take the mutex.)
    if (start) asio::co_spawn(executor_, keep_looking(state_), asio::detached);
    if (poke) asio::post(poke->get_executor(), [poke] { poke->cancel(); });
    tell(effects);
  }
  LedgerChange(const LedgerChange&) = delete;
  LedgerChange& operator=(const LedgerChange&) = delete;

  BodyLedger& ledger() { return state_->ledger; }
  Clock::time_point now() const { return now_; }

  Effects effects;

 private:
  const std::shared_ptr<State>& state_;
  const asio::any_io_executor& executor_;
  std::unique_lock<std::mutex> lock_;
  const Clock::time_point now_;
};

// Looks at the bodies whenever a look is due (BodyLedger::next_look), until none is; started
// by a change that finds it not running, on that change's executor. Should its context end
// first, the next change starts it again.
asio::awaitable<void> keep_looking(std::weak_ptr<State> weak) {
  struct Stopped {
    std::weak_ptr<State> weak;
    ~Stopped() {
      if (const auto state = weak.lock()) {
        std::lock_guard lock(state->mutex);
        state->looking = false;
        state->look_timer.reset();
      }
    }
  } stopped{weak};
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const auto timer = std::make_shared<asio::steady_timer>(executor);
  for (;;) {
    {
      const auto state = weak.lock();
      if (!state) co_return;
      std::lock_guard lock(state->mutex);
      const std::optional<Clock::time_point> due = state->ledger.next_look();
      if (!due) {
        state->looking = false;
        state->look_timer.reset();
        stopped.weak.reset();
        co_return;
      }
      state->look_timer = timer;
      state->poked = false;
      timer->expires_at(on_timer_clock(*state, std::max(*due, state->now())));
    }
    co_await timer->async_wait(kUseTuple);
    const auto state = weak.lock();
    if (!state) co_return;
    LedgerChange change(state, executor);
    const auto due = change.ledger().next_look();
    if (due && *due <= change.now()) change.ledger().look(change.now(), change.effects);
  }
}

}  // namespace

// ---- BodyBudget -----------------------------------------------------------------------

BodyBudget::BodyBudget(std::size_t total, std::size_t per_connection,
                       std::chrono::milliseconds wait_limit, Now now)
    : state_(std::make_shared<State>(BodyLedger::Limits{total, per_connection, wait_limit},
                                     std::move(now))) {}

std::size_t BodyBudget::held() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(state_->ledger.server_tally().held);
}

// ---- ConnectionBodyBudget -------------------------------------------------------------

ConnectionBodyBudget::ConnectionBodyBudget(std::shared_ptr<BodyBudget> budget, std::string peer,
                                           PeerPlace place)
    : budget_(std::move(budget)),
      share_(std::make_shared<BodyLedger::Share>(place, std::move(peer))) {}

ConnectionBodyBudget::~ConnectionBodyBudget() = default;

BodyRoom ConnectionBodyBudget::open_body(const asio::any_io_executor& executor,
                                         std::function<void()> end) {
  const std::shared_ptr<State>& state = budget_->state_;
  auto account = std::make_shared<Account>(share_, 0, executor, std::move(end));
  std::lock_guard lock(state->mutex);
  state->ledger.open(account, state->now());
  return BodyRoom(state, std::move(account));
}

std::optional<BodyRoom> ConnectionBodyBudget::open_stream(const asio::any_io_executor& executor,
                                                          std::function<void()> end,
                                                          std::size_t cost,
                                                          std::size_t first_window) {
  const std::shared_ptr<State>& state = budget_->state_;
  auto account = std::make_shared<Account>(share_, cost, executor, std::move(end));
  LedgerChange change(state, executor);
  if (!change.ledger().open_stream(account, first_window, change.now(), change.effects)) {
    return std::nullopt;
  }
  return BodyRoom(state, std::move(account));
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
  LedgerChange change(state, account->executor);
  change.ledger().close(*account, change.now(), change.effects);
}

std::uint64_t BodyRoom::given() const {
  if (!account_) return std::numeric_limits<std::uint64_t>::max();
  return account_->given();
}

bool BodyRoom::ended() const {
  return account_ && account_->ended();
}

void BodyRoom::begin(std::uint64_t most, BodyLength length) {
  if (!account_) return;
  std::lock_guard lock(state_->mutex);
  state_->ledger.begin(*account_, most, length);
}

void BodyRoom::note_arrived(std::size_t bytes) {
  if (!account_ || bytes == 0) return;
  std::lock_guard lock(state_->mutex);
  state_->ledger.note_arrived(*account_, bytes, state_->now());
}

void BodyRoom::take_back_given(std::size_t bytes) {
  if (!account_ || bytes == 0) return;
  LedgerChange change(state_, account_->executor);
  change.ledger().take_back_given(*account_, bytes, change.now(), change.effects);
}

BodyRoom::Step BodyRoom::take_step() {
  if (!account_) return {};
  const Account& account = *account_;
  // No step is due while the client may still send half its window, unless the window
  // grows; told without the lock (room handed over meanwhile only makes that more so).
  const std::uint64_t given = account.given();
  const std::uint64_t arrived = account.arrived();
  if (!account.growing() && given > arrived && given - arrived >= account.window() / 2) return {};
  LedgerChange change(state_, account_->executor);
  return change.ledger().take_step(*account_, change.now());
}

std::size_t BodyRoom::take_at_once(std::size_t bytes) {
  if (!account_) return bytes;
  LedgerChange change(state_, account_->executor);
  return change.ledger().take_at_once(*account_, bytes, change.now());
}

asio::awaitable<std::expected<std::size_t, BodyRoom::NoRoom>> BodyRoom::take(
    std::size_t bytes, OneShotEvent client_gone) {
  if (!account_) co_return bytes;
  // The wait keeps what it uses: the room may be moved or destroyed meanwhile.
  const std::shared_ptr<State> state = state_;
  const std::shared_ptr<Account> account = account_;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  {
    LedgerChange change(state, executor);
    if (!account->wake) account->wake = std::make_shared<asio::steady_timer>(executor);
    change.ledger().take(*account, bytes, change.now(), change.effects);
  }
  // However the wait ends, the account leaves the queues; room handed over stays held.
  struct Leave {
    State& state;
    Account& account;
    ~Leave() {
      Effects effects;
      {
        std::lock_guard lock(state.mutex);
        state.ledger.stop_waiting(account, state.now(), effects);
      }
      tell(effects);
    }
  } leave{*state, *account};
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (!account->waiting()) break;
      account->wake->expires_at(on_timer_clock(*state, account->wait()->ends));
    }
    co_await (account->wake->async_wait(kUseTuple) || client_gone.wait());
    LedgerChange change(state, executor);
    if (!account->waiting()) break;
    if (client_gone.is_set()) {
      change.ledger().stop_waiting(*account, change.now(), change.effects);
      break;
    }
    change.ledger().expire(change.now(), change.effects);
  }
  std::lock_guard lock(state->mutex);
  co_return *account->outcome();
}

void BodyRoom::complete(std::size_t size) {
  if (!account_) return;
  LedgerChange change(state_, account_->executor);
  change.ledger().complete(*account_, size, change.now(), change.effects);
}

void BodyRoom::drop_bytes() {
  if (!account_) return;
  LedgerChange change(state_, account_->executor);
  change.ledger().drop_bytes(*account_, change.now(), change.effects);
}

}  // namespace tesmari::net
