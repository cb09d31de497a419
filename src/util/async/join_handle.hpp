#pragma once
// Tasks that run on their own: `spawn` starts a coroutine that outlives its caller, and the
// JoinHandle it returns lets a caller wait for the task's end without being able to stop
// it. Dropping the handle detaches the task. An exception that escapes the task is logged
// at ERROR (a detached Asio task would lose it silently).
//
// Safe for concurrent use from any thread.

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace tesmari::util::async {

class JoinHandle {
  struct State;

 public:
  // Completes once the task has ended, normally or by an exception. Cancelling the join
  // (through the awaiting operation's cancellation slot) leaves the task running and
  // throws boost::system::system_error (operation_aborted).
  boost::asio::awaitable<void> join();

  bool finished() const;

 private:
  friend JoinHandle spawn(const boost::asio::any_io_executor& executor, std::string name,
                          boost::asio::awaitable<void> task);
  explicit JoinHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static boost::asio::awaitable<void> join_on(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

// Starts `task` on `executor`, queued behind what is already there: it never runs inside
// `spawn`, even when called on that executor. `name` identifies the task in the log line of an exception
// that escapes it.
JoinHandle spawn(const boost::asio::any_io_executor& executor, std::string name,
                 boost::asio::awaitable<void> task);

}  // namespace tesmari::util::async
