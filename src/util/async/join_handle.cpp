#include "util/async/join_handle.hpp"

#include <exception>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "util/async/waiter.hpp"
#include "util/log.hpp"

namespace tesmari::util::async {

namespace asio = boost::asio;

struct JoinHandle::State {
  mutable std::mutex mutex;
  // Guarded by mutex.
  bool finished = false;
  detail::WaitQueue joiners;
};

namespace {

std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// co_spawn dispatches, so a task spawned from its own executor would run inline up to its
// first suspension, before its spawner goes on; queueing it first keeps the spawner ahead.
asio::awaitable<void> after_queueing(asio::awaitable<void> task) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_await std::move(task);
}

}  // namespace

asio::awaitable<void> JoinHandle::join() {
  return join_on(state_);
}

bool JoinHandle::finished() const {
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

asio::awaitable<void> JoinHandle::join_on(std::shared_ptr<State> state) {
  std::unique_lock lock(state->mutex);
  if (state->finished) co_return;
  const auto woken = co_await detail::wait_in(std::move(lock), state->joiners);
  if (!woken) throw boost::system::system_error(asio::error::operation_aborted);
}

JoinHandle spawn(const asio::any_io_executor& executor, std::string name,
                 asio::awaitable<void> task) {
  auto state = std::make_shared<JoinHandle::State>();
  asio::co_spawn(
      executor, after_queueing(std::move(task)), [state, name = std::move(name)](const std::exception_ptr& error) {
        if (error) {
          log::error("tesmari::util::async", "Task {} failed: {}", name, exception_text(error));
        }
        std::lock_guard lock(state->mutex);
        state->finished = true;
        state->joiners.wake_all({});
      });
  return JoinHandle(std::move(state));
}

}  // namespace tesmari::util::async
