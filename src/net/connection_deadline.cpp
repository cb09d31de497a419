#include "net/connection_deadline.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tesmari::net {

namespace asio = boost::asio;

namespace {

// How often a lifted deadline's timer looks again (a lifted deadline has no expiry to arm):
// at first, and at the least.
constexpr auto kLiftedRecheck = std::chrono::seconds(60);
constexpr auto kShortestLiftedRecheck = std::chrono::seconds(1);

}  // namespace

ConnectionDeadline::ConnectionDeadline(const asio::any_io_executor& executor)
    : timer_(executor), lifted_recheck_(kLiftedRecheck) {}

void ConnectionDeadline::expire_after(Clock::duration limit) {
  lifted_recheck_ = std::clamp<Clock::duration>(limit, kShortestLiftedRecheck, lifted_recheck_);
  expire_at(Clock::now() + limit);
}

void ConnectionDeadline::expire_at(Clock::time_point when) {
  deadline_ = when;
  // Only an earlier deadline than the armed one needs the timer moved.
  if (deadline_ < armed_at_) timer_.cancel();
}

void ConnectionDeadline::lift() {
  deadline_ = Clock::time_point::max();
}

void ConnectionDeadline::stop() {
  stopped_ = true;
  timer_.cancel();
}

asio::awaitable<void> ConnectionDeadline::passed() {
  for (;;) {
    const auto now = Clock::now();
    if (stopped_ || (deadline_ != Clock::time_point::max() && now >= deadline_)) co_return;
    armed_at_ = deadline_ == Clock::time_point::max() ? now + lifted_recheck_ : deadline_;
    timer_.expires_at(armed_at_);
    co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    armed_at_ = Clock::time_point::max();
    // A move of the deadline aborts the wait too; only our own cancellation ends here.
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
  }
}

}  // namespace tesmari::net
