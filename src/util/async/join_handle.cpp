#include "util/async/join_handle.hpp"

#include <exception>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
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
      executor, std::move(task), [state, name = std::move(name)](const std::exception_ptr& error) {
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
