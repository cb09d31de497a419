#include "net/body_budget.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "net/completion_tokens.hpp"

namespace tesmari::net {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using util::async::AsyncWeightedSemaphore;

}  // namespace

BodyBudget::BodyBudget(std::size_t total, std::size_t per_connection,
                       std::chrono::milliseconds wait_limit)
    : per_connection_(per_connection), wait_limit_(wait_limit), total_(total) {}

ConnectionBodyBudget::ConnectionBodyBudget(std::shared_ptr<BodyBudget> budget)
    : budget_(std::move(budget)), share_(budget_->per_connection_) {}

std::size_t ConnectionBodyBudget::lacking(const AsyncWeightedSemaphore& semaphore,
                                          const AsyncWeightedSemaphore::Units& held,
                                          std::size_t bytes) {
  // A semaphore hands out no more than it has: a body that needs more holds all of it.
  const std::size_t wanted = std::min(bytes, semaphore.capacity());
  return wanted > held.count() ? wanted - held.count() : 0;
}

bool ConnectionBodyBudget::reserve_at_once(BodyReservation& reservation, std::size_t bytes) {
  auto share = share_.try_acquire(lacking(share_, reservation.share_, bytes));
  if (!share) return false;
  auto total = budget_->total_.try_acquire(lacking(budget_->total_, reservation.total_, bytes));
  if (!total) return false;  // the share taken goes back
  reservation.share_.merge(std::move(*share));
  reservation.total_.merge(std::move(*total));
  return true;
}

asio::awaitable<BodyReservation> ConnectionBodyBudget::take(std::size_t share, std::size_t total) {
  BodyReservation taken;
  taken.share_ = co_await share_.acquire(share);
  taken.total_ = co_await budget_->total_.acquire(total);
  co_return taken;
}

asio::awaitable<bool> ConnectionBodyBudget::reserve(BodyReservation& reservation,
                                                    std::size_t bytes,
                                                    const OneShotEvent& client_gone) {
  if (reserve_at_once(reservation, bytes)) co_return true;
  asio::steady_timer limit(co_await asio::this_coro::executor, budget_->wait_limit_);
  // A loser of the race gives back what it took: its units are dropped with it.
  auto raced = co_await (take(lacking(share_, reservation.share_, bytes),
                              lacking(budget_->total_, reservation.total_, bytes)) ||
                         limit.async_wait(kUseTuple) || client_gone.wait());
  if (raced.index() != 0) co_return false;
  BodyReservation& taken = std::get<0>(raced);
  reservation.share_.merge(std::move(taken.share_));
  reservation.total_.merge(std::move(taken.total_));
  co_return true;
}

}  // namespace tesmari::net
