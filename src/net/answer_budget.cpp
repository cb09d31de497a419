#include "net/answer_budget.hpp"

#include <algorithm>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

#include "util/log.hpp"

namespace tesmari::net {

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kAnswerLogTarget = "tesmari::net::server";
// A connection whose client took none of its answers for this long gives its room back
// when another answer needs it.
constexpr Clock::duration kQuietAfter = std::chrono::seconds(1);

}  // namespace

struct ConnectionAnswers::Account {
  Account(std::string peer_address, asio::any_io_executor connection_executor,
          std::function<void()> shed_answers)
      : peer(std::move(peer_address)),
        executor(std::move(connection_executor)),
        shed(std::move(shed_answers)) {}

  // Constant after construction.
  const std::string peer;
  const asio::any_io_executor executor;
  const std::function<void()> shed;

  // Guarded by the budget's mutex.
  std::size_t held = 0;
  Clock::time_point progress;  // the client's last take, or when the account began to hold
  bool shedding = false;       // its answers are being ended: the room is on its way back
  std::list<Account*>::iterator in_all;
};

struct AnswerBudget::State {
  State(std::size_t total_bytes, std::size_t per_connection_bytes, AnswerBudget::Now clock)
      : total(total_bytes), per_connection(per_connection_bytes), now(std::move(clock)) {}

  // Constant after construction.
  const std::size_t total;
  const std::size_t per_connection;
  const AnswerBudget::Now now;

  mutable std::mutex mutex;
  // Guarded by mutex.
  std::size_t held = 0;
  std::list<ConnectionAnswers::Account*> accounts;
};

namespace {

using AnswerAccount = ConnectionAnswers::Account;
using AnswerState = AnswerBudget::State;

// Ends the answers of the connections whose clients have taken nothing for the longest,
// the ones holding most first among those quiet as long, when together with the room on
// its way back they make `bytes` fit; true when they do. REQUIRES: mutex held.
bool make_room(AnswerState& state, const AnswerAccount& asking, std::size_t bytes) {
  const Clock::time_point now = state.now();
  std::size_t returning = 0;
  std::vector<AnswerAccount*> quiet;
  for (AnswerAccount* account : state.accounts) {
    if (account->shedding) {
      returning += account->held;
    } else if (account != &asking && account->held > 0 && now - account->progress >= kQuietAfter) {
      quiet.push_back(account);
    }
  }
  const std::size_t counted = state.held - returning;
  if (counted + bytes <= state.total) return true;
  std::ranges::sort(quiet, [](const AnswerAccount* a, const AnswerAccount* b) {
    if (a->progress != b->progress) return a->progress < b->progress;
    return a->held > b->held;
  });
  std::size_t freed = 0;
  std::size_t ending = 0;
  while (counted - freed + bytes > state.total) {
    if (ending == quiet.size()) return false;  // not enough: nobody's answers end for nothing
    freed += quiet[ending++]->held;
  }
  for (std::size_t i = 0; i < ending; ++i) {
    AnswerAccount& account = *quiet[i];
    log::warn(
        kAnswerLogTarget,
        "Ending answers to {}: its client took none of their {} bytes for {} ms, and "
        "another answer needs the room",
        account.peer, account.held,
        std::chrono::duration_cast<std::chrono::milliseconds>(now - account.progress).count());
    account.shedding = true;
    if (account.shed) asio::post(account.executor, account.shed);
  }
  return true;
}

void add(AnswerState& state, AnswerAccount& account, std::size_t bytes) {
  if (account.held == 0) account.progress = state.now();
  account.held += bytes;
  state.held += bytes;
}

}  // namespace

AnswerBudget::AnswerBudget(std::size_t total, std::size_t per_connection, Now now)
    : state_(std::make_shared<State>(total, per_connection, std::move(now))) {}

std::size_t AnswerBudget::held() const {
  std::lock_guard lock(state_->mutex);
  return state_->held;
}

ConnectionAnswers::ConnectionAnswers(std::shared_ptr<AnswerBudget> budget, std::string peer,
                                     const asio::any_io_executor& executor,
                                     std::function<void()> shed)
    : state_(budget->state_), account_(new Account(std::move(peer), executor, std::move(shed))) {
  std::lock_guard lock(state_->mutex);
  account_->in_all = state_->accounts.insert(state_->accounts.end(), account_);
}

ConnectionAnswers::~ConnectionAnswers() {
  {
    std::lock_guard lock(state_->mutex);
    state_->held -= account_->held;
    state_->accounts.erase(account_->in_all);
  }
  delete account_;
}

bool ConnectionAnswers::full() const {
  return held_ >= state_->per_connection;
}

bool ConnectionAnswers::within_share(std::size_t bytes) const {
  return held_ == 0 || held_ + bytes <= state_->per_connection;
}

bool ConnectionAnswers::hold_whole(std::size_t bytes) {
  AnswerState& state = *state_;
  std::lock_guard lock(state.mutex);
  AnswerAccount& account = *account_;
  if (!within_share(bytes)) return false;
  if (!make_room(state, account, bytes)) return false;
  add(state, account, bytes);
  held_ = account.held;
  return true;
}

void ConnectionAnswers::hold(std::size_t bytes) {
  if (bytes == 0) return;
  std::lock_guard lock(state_->mutex);
  add(*state_, *account_, bytes);
  held_ = account_->held;
}

void ConnectionAnswers::taken(std::size_t bytes) {
  if (bytes == 0) return;
  AnswerState& state = *state_;
  std::lock_guard lock(state.mutex);
  AnswerAccount& account = *account_;
  bytes = std::min(bytes, account.held);
  account.held -= bytes;
  state.held -= bytes;
  account.progress = state.now();
  if (account.held == 0) account.shedding = false;
  held_ = account.held;
}

void ConnectionAnswers::progressed() {
  if (held_ == 0) return;
  std::lock_guard lock(state_->mutex);
  account_->progress = state_->now();
}

}  // namespace tesmari::net
