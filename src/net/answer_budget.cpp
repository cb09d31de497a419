#include "net/answer_budget.hpp"

#include <algorithm>
#include <list>
#include <mutex>
#include <utility>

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

constexpr std::string_view kAnswerLogTarget = "tesmari::net::server";
// A connection whose client took none of its answers for this long is quiet: it gives its
// room back when another answer needs it, and its own answers that wait are refused.
constexpr Clock::duration kQuietAfter = std::chrono::seconds(1);

// One whole answer waiting for room, in its connection's queue. Lives in hold_whole's frame.
struct AnswerWaiter {
  const std::size_t bytes;
  // The timer its wait sleeps on, cancelled (on its executor) to wake it.
  const std::shared_ptr<asio::steady_timer> wake;
  // Guarded by the budget's mutex.
  bool granted = false;  // its room was taken for it
  bool queued = false;   // in its connection's queue
  std::list<AnswerWaiter*>::iterator in_queue{};
};

}  // namespace

struct ConnectionAnswers::Account {
  Account(std::string peer_address, asio::any_io_executor connection_executor,
          std::function<void()> shed_answers)
      : peer(std::move(peer_address)),
        executor(std::move(connection_executor)),
        shed(std::move(shed_answers)) {}

  // What it holds that counts against the total: not what is on its way back.
  std::size_t counted() const { return held - returning; }

  // Constant after construction.
  const std::string peer;
  const asio::any_io_executor executor;
  const std::function<void()> shed;

  // Guarded by the budget's mutex.
  std::size_t held = 0;
  // Of `held`, what its answers being ended (shed) will give back.
  std::size_t returning = 0;
  // The client's last take, or when the account began to hold bytes that count.
  Clock::time_point progress;
  bool holding = false;  // in the budget's holders: it has bytes that count
  bool quiet = false;    // counted in the budget's quiet_held
  std::list<Account*>::iterator in_holders;
  std::list<AnswerWaiter*> waiters;  // its whole answers waiting for room, in the order they came
  bool in_line = false;              // its first waiter waits in the budget's line
  std::list<Account*>::iterator in_line_at;
};

struct AnswerBudget::State {
  State(std::size_t total_bytes, std::size_t per_connection_bytes, std::chrono::milliseconds wait,
        AnswerBudget::Now clock)
      : total(total_bytes),
        per_connection(per_connection_bytes),
        wait_limit(wait),
        now(std::move(clock)) {}

  // Constant after construction.
  const std::size_t total;
  const std::size_t per_connection;
  const std::chrono::milliseconds wait_limit;
  const AnswerBudget::Now now;

  mutable std::mutex mutex;
  // Guarded by mutex.
  std::size_t held = 0;
  std::size_t returning = 0;  // of held, on its way back
  // The accounts with bytes that count, the one whose client took last at the end: the
  // quietest first. Those before `unquiet` are known to be quiet, and hold `quiet_held`.
  std::list<ConnectionAnswers::Account*> holders;
  std::list<ConnectionAnswers::Account*>::iterator unquiet = holders.end();
  std::size_t quiet_held = 0;
  // The accounts whose first waiter needs room in the total, in the order they began to
  // wait: the first is served first.
  std::list<ConnectionAnswers::Account*> line;
};

namespace {

// Names of their own: a unity batch puts this file beside the body budget's.
using AnswerAccount = ConnectionAnswers::Account;
using AnswerState = AnswerBudget::State;

// ---- Who is quiet (REQUIRES: mutex held) ------------------------------------------------
// The holders are kept in the order of their clients' last takes, so that finding the quiet
// ones costs a step for each that becomes quiet, whatever the number of holders.

void join_holders(AnswerState& state, AnswerAccount& account, Clock::time_point now) {
  account.progress = now;
  account.holding = true;
  account.in_holders = state.holders.insert(state.holders.end(), &account);
  if (state.unquiet == state.holders.end()) state.unquiet = account.in_holders;
}

void leave_holders(AnswerState& state, AnswerAccount& account) {
  if (!account.holding) return;
  if (account.quiet) state.quiet_held -= account.counted();
  account.quiet = false;
  if (state.unquiet == account.in_holders) ++state.unquiet;
  state.holders.erase(account.in_holders);
  account.holding = false;
}

// The client of `account` took some of its answers now.
void note_progress(AnswerState& state, AnswerAccount& account, Clock::time_point now) {
  account.progress = now;
  if (!account.holding) return;
  if (account.quiet) state.quiet_held -= account.counted();
  account.quiet = false;
  if (state.unquiet == account.in_holders) ++state.unquiet;
  state.holders.splice(state.holders.end(), state.holders, account.in_holders);
  if (state.unquiet == state.holders.end()) state.unquiet = account.in_holders;
}

void find_quiet(AnswerState& state, Clock::time_point now) {
  while (state.unquiet != state.holders.end() && now - (*state.unquiet)->progress >= kQuietAfter) {
    AnswerAccount& account = **state.unquiet;
    account.quiet = true;
    state.quiet_held += account.counted();
    ++state.unquiet;
  }
}

// Whether the client of `account` takes nothing: it holds answer bytes of which the client
// took none for kQuietAfter.
bool is_quiet(const AnswerAccount& account, Clock::time_point now) {
  return account.held > 0 && now - account.progress >= kQuietAfter;
}

// ---- What is held (REQUIRES: mutex held) --------------------------------------------------

void add(AnswerState& state, AnswerAccount& account, std::size_t bytes, Clock::time_point now) {
  if (bytes == 0) return;
  state.held += bytes;
  account.held += bytes;
  if (!account.holding) {
    join_holders(state, account, now);
  } else if (account.quiet) {
    state.quiet_held += bytes;
  }
}

void remove(AnswerState& state, AnswerAccount& account, std::size_t bytes) {
  bytes = std::min(bytes, account.held);
  const std::size_t returned = std::min(bytes, account.returning);
  account.returning -= returned;
  state.returning -= returned;
  if (account.quiet) state.quiet_held -= bytes - returned;
  account.held -= bytes;
  state.held -= bytes;
  if (account.counted() == 0) leave_holders(state, account);
}

// Whether `bytes` more fit the connection's bound: within it, or alone.
bool fits_share(const AnswerState& state, const AnswerAccount& account, std::size_t bytes) {
  return account.held == 0 || account.held + bytes <= state.per_connection;
}

// Whether `bytes` more fit the server's total: within it, or alone.
bool fits_total(const AnswerState& state, std::size_t bytes) {
  const std::size_t counted = state.held - state.returning;
  return counted == 0 || counted + bytes <= state.total;
}

void shed(AnswerState& state, AnswerAccount& account, Clock::time_point now) {
  log::warn(kAnswerLogTarget,
            "Ending answers to {}: its client took none of their {} bytes for {} ms, and "
            "another answer needs the room",
            account.peer, account.counted(),
            std::chrono::duration_cast<std::chrono::milliseconds>(now - account.progress).count());
  leave_holders(state, account);
  state.returning += account.counted();
  account.returning = account.held;
  if (account.shed) asio::post(account.executor, account.shed);
}

// Whether `bytes` more of `asking` fit the total, at once or once the answers of the
// quietest connections other than its own end, when together they make enough (nobody's
// answers end for nothing).
bool make_room(AnswerState& state, const AnswerAccount& asking, std::size_t bytes) {
  if (fits_total(state, bytes)) return true;
  const Clock::time_point now = state.now();
  find_quiet(state, now);
  const std::size_t freeable = state.quiet_held - (asking.quiet ? asking.counted() : 0);
  const std::size_t left = state.held - state.returning - freeable;
  if (left != 0 && left + bytes > state.total) return false;
  for (auto next = state.holders.begin(); !fits_total(state, bytes);) {
    AnswerAccount& account = **next++;
    if (&account != &asking) shed(state, account, now);
  }
  return true;
}

// ---- The line for the total (REQUIRES: mutex held) ----------------------------------------

void wake(const AnswerWaiter& waiter) {
  asio::post(waiter.wake->get_executor(), [timer = waiter.wake] { timer->cancel(); });
}

void join_line(AnswerState& state, AnswerAccount& account) {
  account.in_line = true;
  account.in_line_at = state.line.insert(state.line.end(), &account);
}

// Takes `account` out of the line; the one behind it, when it becomes the first, is woken
// to watch for the room it needs.
void leave_line(AnswerState& state, AnswerAccount& account) {
  if (!account.in_line) return;
  const bool first = state.line.front() == &account;
  state.line.erase(account.in_line_at);
  account.in_line = false;
  if (first && !state.line.empty()) wake(*state.line.front()->waiters.front());
}

// The first waiter of `account` takes its room.
void grant(AnswerState& state, AnswerAccount& account, Clock::time_point now) {
  AnswerWaiter& waiter = *account.waiters.front();
  add(state, account, waiter.bytes, now);
  waiter.granted = true;
  waiter.queued = false;
  account.waiters.pop_front();
  leave_line(state, account);
}

// Room came back: it goes to the line in turn, while the first fits.
void serve_line(AnswerState& state) {
  while (!state.line.empty()) {
    AnswerAccount& account = *state.line.front();
    AnswerWaiter& waiter = *account.waiters.front();
    if (!fits_share(state, account, waiter.bytes)) {
      // Its connection took more meanwhile: it waits for its client, then queues again.
      leave_line(state, account);
      wake(waiter);
      continue;
    }
    if (!make_room(state, account, waiter.bytes)) return;
    grant(state, account, state.now());
    wake(waiter);
  }
}

// When the first waiter of `account` is to look again by itself: when its own client
// would be quiet, and, first in line, when the next holder would be (its room may then be
// taken back). Past both, nothing changes but through the events that wake it.
Clock::time_point next_look(AnswerState& state, const AnswerAccount& account,
                            Clock::time_point now) {
  Clock::time_point at = Clock::time_point::max();
  if (account.held > 0) at = account.progress + kQuietAfter;
  if (account.in_line && state.line.front() == &account) {
    find_quiet(state, now);
    if (state.unquiet != state.holders.end()) {
      at = std::min(at, (*state.unquiet)->progress + kQuietAfter);
    }
  }
  if (at == Clock::time_point::max()) return at;
  return Clock::now() + (at - now);  // from the budget's clock to the timer's
}

}  // namespace

AnswerBudget::AnswerBudget(std::size_t total, std::size_t per_connection,
                           std::chrono::milliseconds wait_limit, Now now)
    : state_(std::make_shared<State>(total, per_connection, wait_limit, std::move(now))) {}

std::size_t AnswerBudget::held() const {
  std::lock_guard lock(state_->mutex);
  return state_->held;
}

ConnectionAnswers::ConnectionAnswers(std::shared_ptr<AnswerBudget> budget, std::string peer,
                                     const asio::any_io_executor& executor,
                                     std::function<void()> shed)
    : state_(budget->state_), account_(new Account(std::move(peer), executor, std::move(shed))) {}

ConnectionAnswers::~ConnectionAnswers() {
  {
    AnswerState& state = *state_;
    std::lock_guard lock(state.mutex);
    remove(state, *account_, account_->held);
    leave_line(state, *account_);
    serve_line(state);
  }
  delete account_;
}

bool ConnectionAnswers::full() const {
  return held_ >= state_->per_connection;
}

bool ConnectionAnswers::try_hold_whole(std::size_t bytes) {
  AnswerState& state = *state_;
  AnswerAccount& account = *account_;
  std::lock_guard lock(state.mutex);
  if (!account.waiters.empty() || !state.line.empty() || !fits_share(state, account, bytes) ||
      !make_room(state, account, bytes)) {
    return false;
  }
  add(state, account, bytes, state.now());
  held_ = account.held;
  return true;
}

asio::awaitable<ConnectionAnswers::Wait> ConnectionAnswers::hold_whole(std::size_t bytes,
                                                                       OneShotEvent gone) {
  AnswerState& state = *state_;
  AnswerAccount& account = *account_;
  // (No co_await inside the braces: g++ 12 miscompiles it.)
  const auto executor = co_await asio::this_coro::executor;
  AnswerWaiter waiter{bytes, std::make_shared<asio::steady_timer>(executor)};
  const Clock::time_point began = Clock::now();
  const Clock::time_point given_up = began + state.wait_limit;
  {
    std::lock_guard lock(state.mutex);
    waiter.queued = true;
    waiter.in_queue = account.waiters.insert(account.waiters.end(), &waiter);
  }
  ++waits_;
  // However the wait ends, the waiter leaves its connection's queue, and the next one in it
  // takes over when it was the first.
  struct Leave {
    ConnectionAnswers& answers;
    AnswerWaiter& waiter;
    ~Leave() {
      --answers.waits_;
      AnswerState& state = *answers.state_;
      AnswerAccount& account = *answers.account_;
      std::lock_guard lock(state.mutex);
      bool first = waiter.granted;
      if (waiter.queued) {
        first = account.waiters.front() == &waiter;
        if (first) leave_line(state, account);
        account.waiters.erase(waiter.in_queue);
      }
      if (first && !account.waiters.empty()) wake(*account.waiters.front());
      answers.held_ = account.held;
    }
  } leave{*this, waiter};

  for (;;) {
    {
      std::lock_guard lock(state.mutex);
      if (waiter.granted) co_return Wait::Held;
      Clock::time_point look_at = Clock::time_point::max();
      if (account.waiters.front() == &waiter) {
        const Clock::time_point now = state.now();
        if (!fits_share(state, account, bytes)) {
          leave_line(state, account);
        } else {
          if (!account.in_line) join_line(state, account);
          if (state.line.front() == &account && make_room(state, account, bytes)) {
            grant(state, account, now);
            co_return Wait::Held;
          }
        }
        if (is_quiet(account, now)) co_return Wait::Refused;
        look_at = next_look(state, account, now);
      }
      // Every wait ends: clients that take their answers however slowly keep their room.
      if (Clock::now() >= given_up) {
        log::warn(
            kAnswerLogTarget,
            "Refusing an answer of {} bytes to {}: it waited {} ms for room among the "
            "answers that clients have not taken",
            bytes, account.peer,
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count());
        co_return Wait::Refused;
      }
      waiter.wake->expires_at(std::min(look_at, given_up));
    }
    co_await (waiter.wake->async_wait(kUseTuple) || gone.wait());
    if (gone.is_set()) {
      std::lock_guard lock(state.mutex);
      co_return waiter.granted ? Wait::Held : Wait::Gone;
    }
  }
}

void ConnectionAnswers::hold(std::size_t bytes) {
  if (bytes == 0) return;
  std::lock_guard lock(state_->mutex);
  add(*state_, *account_, bytes, state_->now());
  held_ = account_->held;
}

void ConnectionAnswers::taken(std::size_t bytes) {
  if (bytes == 0) return;
  AnswerState& state = *state_;
  AnswerAccount& account = *account_;
  std::lock_guard lock(state.mutex);
  remove(state, account, bytes);
  note_progress(state, account, state.now());
  // Its first waiter, once its connection has room for it, takes its place in the line
  // (woken to watch for room when it is the first there); and the line may have room now.
  if (!account.waiters.empty() && !account.in_line &&
      fits_share(state, account, account.waiters.front()->bytes)) {
    join_line(state, account);
    if (state.line.front() == &account) wake(*account.waiters.front());
  }
  serve_line(state);
  held_ = account.held;
}

void ConnectionAnswers::progressed() {
  if (held_ == 0) return;
  std::lock_guard lock(state_->mutex);
  note_progress(*state_, *account_, state_->now());
}

}  // namespace tesmari::net
