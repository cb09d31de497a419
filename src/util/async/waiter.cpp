#include "util/async/waiter.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tesmari::util::async::detail {

namespace asio = boost::asio;

Waiter::Waiter(const asio::any_io_executor& executor) : channel_(executor, 1) {}

void Waiter::wake(boost::system::error_code code) {
  wake_code_ = code;
  // The channel holds one message and this is the only send, so it never fails.
  channel_.try_send(code);
}

asio::awaitable<void> Waiter::wait() {
  // The received code is not needed: `wake_code` is the outcome.
  co_await channel_.async_receive(asio::as_tuple(asio::use_awaitable));
}

Waiter* WaitQueue::pop_front() {
  if (waiters_.empty()) return nullptr;
  Waiter* front = waiters_.front();
  waiters_.pop_front();
  return front;
}

void WaitQueue::remove(const Waiter& waiter) {
  auto found = std::find(waiters_.begin(), waiters_.end(), &waiter);
  if (found != waiters_.end()) waiters_.erase(found);
}

void WaitQueue::wake_all(boost::system::error_code code) {
  while (Waiter* waiter = pop_front()) waiter->wake(code);
}

asio::awaitable<std::optional<boost::system::error_code>> wait_in(std::unique_lock<std::mutex> lock,
                                                                  WaitQueue& queue) {
  Waiter waiter(co_await asio::this_coro::executor);
  queue.push_back(waiter);
  std::mutex& mutex = *lock.mutex();
  lock.unlock();

  struct Leave {
    std::mutex& mutex;
    WaitQueue& queue;
    Waiter& waiter;
    ~Leave() {
      std::lock_guard guard(mutex);
      queue.remove(waiter);
    }
  };
  Leave leave{mutex, queue, waiter};

  co_await waiter.wait();
  std::lock_guard guard(mutex);
  co_return waiter.wake_code();
}

}  // namespace tesmari::util::async::detail
