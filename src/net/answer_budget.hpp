#pragma once
// How many bytes of answers the server holds for clients that have not taken them yet: at
// most `per_connection` for one connection and `total` in all.
//
// An answer built whole counts as a whole once it is held, and each piece of a streamed
// answer from when it is handed over until the client takes it. Streamed answers wait for
// their client instead (their engine's back-pressure), and count all the same.
//
// A whole answer that does not fit waits for room: in its connection, for its client to
// take what the connection holds; past the total, for clients to take theirs, or for room
// taken back from the connections whose clients have taken none of theirs for a second
// (the quietest first, and none unless together they make enough: their answers end, with
// a WARN naming their peer). It is refused when its own client takes nothing (its
// connection holds answer bytes of which the client took none for a second), or when no
// room came within the wait limit (clients that take theirs however slowly keep their
// room), and given up when its client goes. An answer that would be alone, in its connection or in
// the server, never waits for its size.
//
// Waits are served in turn, so that a large answer is never passed over for ever by
// smaller ones that come after it: a connection's whole answers in the order they came,
// and the connections whose first waiting answer needs room in the total in the order
// they began to wait, before any newcomer. A connection that has been served joins the
// end of that line again for its next answer: one client's many answers take their turns
// between other clients' ones. Room comes back as clients take what they hold, or from
// the quiet, so the first in line always gets it in the end.
//
//   AnswerBudget budget(total, per_connection);                   // one per server
//   ConnectionAnswers answers(budget, peer, executor, shed);      // one per connection
//   if (!answers.try_hold_whole(text.size())) {
//     switch (co_await answers.hold_whole(text.size(), gone)) ... // Held, Refused, Gone
//   }
//   answers.taken(bytes);                                         // as the client takes them

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/one_shot_event.hpp"

namespace tesmari::net {

// The answer of a request whose answer the server could not hold.
inline constexpr std::string_view kTooManyAnswers =
    "the server is holding too many answers that their clients have not taken";

// The bound of the whole server. Safe for concurrent use from any thread.
class AnswerBudget {
 public:
  // What the budget judges a client's progress by (a test gives its own clock); the waits
  // for room run on the steady clock in any case.
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  // A whole answer waits for room `wait_limit` at most.
  AnswerBudget(std::size_t total, std::size_t per_connection, std::chrono::milliseconds wait_limit,
               Now now = &std::chrono::steady_clock::now);

  // The answer bytes held at this moment, in all.
  std::size_t held() const;

  struct State;

 private:
  friend class ConnectionAnswers;
  std::shared_ptr<State> state_;
};

// One connection's answer bytes not yet taken by its client. Made by the connection and
// used on its executor only.
class ConnectionAnswers {
 public:
  // What became of a whole answer that waited for room.
  enum class Wait {
    Held,     // it counts until taken
    Refused,  // its client takes nothing: it is to be refused
    Gone,     // its client went first: nothing is to be sent
  };

  // Should the server need the room back, `shed` runs on `executor` to end the answers that
  // hold it; it must cope with a connection that has ended meanwhile.
  ConnectionAnswers(std::shared_ptr<AnswerBudget> budget, std::string peer,
                    const boost::asio::any_io_executor& executor, std::function<void()> shed);
  ~ConnectionAnswers();
  ConnectionAnswers(const ConnectionAnswers&) = delete;
  ConnectionAnswers& operator=(const ConnectionAnswers&) = delete;

  // Holds a whole answer of `bytes` when it fits now and no answer waits for room before
  // it (it then counts until taken); false when it is to wait (hold_whole).
  bool try_hold_whole(std::size_t bytes);
  // Holds a whole answer of `bytes` once it fits, in its turn; ends without it when its
  // client takes nothing, or once `gone` is set. Runs on the connection's executor.
  boost::asio::awaitable<Wait> hold_whole(std::size_t bytes, OneShotEvent gone);
  // `bytes` of a streamed answer are held, or a refusal's few bytes.
  void hold(std::size_t bytes);
  // `bytes` of what is held went to the client, or were dropped with their answer.
  void taken(std::size_t bytes);
  // The client took some of an answer whose bytes are counted when the whole is sent.
  void progressed();

  // Whether the connection holds as much as its bound.
  bool full() const;
  // Whether whole answers of the connection wait for room: another would wait behind them.
  bool waiting() const { return waits_ > 0; }

  struct Account;

 private:
  std::shared_ptr<AnswerBudget::State> state_;
  Account* account_;
  std::size_t held_ = 0;   // a copy of the account's, read without the lock
  std::size_t waits_ = 0;  // hold_whole calls in progress
};

}  // namespace tesmari::net
