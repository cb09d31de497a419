#pragma once
// How many bytes of answers the server holds for clients that have not taken them yet: at
// most `per_connection` for one connection and `total` in all, of which remote peers
// together hold at most half. The rest is kept for the machine's own clients (PeerPlace),
// which may use all of it: whatever remote peers do, they never hold the room of a local
// client's answer.
//
// Each answer holds its own room (AnswerRoom): one built whole counts as a whole once it is
// held, a streamed one each piece from when it is handed over, until the transport takes
// them. Each answer is judged by its own delivery, never by its connection's: it would keep
// its room for what it holds over the rate at which its client takes it (over the last
// second of the time it held bytes, ProgressMeter), for ever when its client took none of it
// for a second.
//
// A whole answer that does not fit waits for room: in its connection, for its client to take
// what the connection holds; past its peer's part of the total, for clients to take theirs,
// or for room taken back from the answers that would keep it longest, longer than the wait
// limit (stalled ones first, the longest quiet first, then the slowest), none unless together
// they make enough. Their answers end (the transport ends them through the function it gave),
// with a WARN naming their peer (once a second for one peer at most, counting the others). A
// remote peer's answer takes room back from remote peers only. A local client's answer takes
// it from anyone; and while remote peers hold past their half (a remote answer alone may go
// past it), any remote answer judged gives its room back to it, however fast its client,
// until they no longer do. An answer that would be alone, in its connection or in the server
// (or among remote peers, within the total), never waits for its size.
//
// A waiting answer is refused when its own client takes nothing (its connection holds answer
// bytes of which the client took none for a second), and when no room came within the wait
// limit. Whole answers wait in turn, so that a large one is never passed over for ever by
// smaller ones that come after it: a connection's in the order they came, and the
// connections whose first waiting answer needs room in the total in the order they began to
// wait, local clients' and remote peers' apart. A connection that has been served joins the
// end of that line again for its next answer. An answer up to kSmallAnswer that fits takes
// its room without waiting for its turn: it passes those that wait.
//
// A change costs the same however many answers are held: the answers that may give room back
// are judged and ordered at most four times a second.
//
//   AnswerBudget budget(total, per_connection, wait_limit);    // one per server
//   ConnectionAnswers answers(budget, peer, place);            // one per connection
//   AnswerRoom room = answers.open_answer(executor, end);      // one per answer
//   if (!room.try_hold_whole(text.size())) {
//     switch (co_await room.hold_whole(text.size(), gone)) ... // Held, Refused, Gone
//   }
//   room.release(bytes);    // as the transport takes them
//   room.delivered(bytes);  // as the client takes them

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/one_shot_event.hpp"
#include "net/peer_place.hpp"

namespace tesmari::net {

// The answer of a request whose answer the server could not hold.
inline constexpr std::string_view kTooManyAnswers =
    "the server is holding too many answers that their clients have not taken";

// Whole answers up to this size take their room without waiting in turn: a socket takes
// such an answer at once, and an HTTP/1.1 connection sends it without the budget.
inline constexpr std::size_t kSmallAnswer = 64 * 1024;

// The bound of the whole server. Safe for concurrent use from any thread.
class AnswerBudget {
 public:
  // The clock of the budget's judgements and of its wait limit (a test gives its own); the
  // timers that wake waiters run on the steady clock, set from it.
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

// The room one answer holds in its connection's share and the server's total; given back when
// it is destroyed. Made by ConnectionAnswers::open_answer and used on the connection's
// executor only; an empty one (default) holds nothing and does nothing.
class AnswerRoom {
 public:
  // What became of a whole answer that waited for room.
  enum class Wait {
    Held,     // it counts until released
    Refused,  // its client takes nothing, or no room came in time: it is to be refused
    Gone,     // its client went first: nothing is to be sent
  };

  AnswerRoom() = default;
  AnswerRoom(AnswerRoom&& other) noexcept;
  AnswerRoom& operator=(AnswerRoom&& other) noexcept;
  ~AnswerRoom();
  AnswerRoom(const AnswerRoom&) = delete;
  AnswerRoom& operator=(const AnswerRoom&) = delete;

  explicit operator bool() const { return account_ != nullptr; }

  // Holds a whole answer of `bytes` when it fits now, in its turn (a small one in any case),
  // taking room back where the rules let it; false when it is to wait (hold_whole).
  bool try_hold_whole(std::size_t bytes);
  // Holds a whole answer of `bytes` once it fits, in its turn; ends without it when its
  // client takes nothing, when the wait limit passes, or once `gone` is set.
  boost::asio::awaitable<Wait> hold_whole(std::size_t bytes, OneShotEvent gone);
  // `bytes` of a streamed answer are held, or a refusal's few bytes.
  void hold(std::size_t bytes);
  // `bytes` of what is held went to the transport, or were dropped with the answer.
  void release(std::size_t bytes);
  // The client took `bytes` of the answer: what it is judged by.
  void delivered(std::size_t bytes);
  // What the answer holds (read without the budget's lock).
  std::size_t held() const;

  struct Account;

 private:
  friend class ConnectionAnswers;
  AnswerRoom(std::shared_ptr<AnswerBudget::State> state, std::shared_ptr<Account> account)
      : state_(std::move(state)), account_(std::move(account)) {}
  void close() noexcept;

  std::shared_ptr<AnswerBudget::State> state_;
  std::shared_ptr<Account> account_;
};

// One connection's share of the server's budget, in which its answers take room. Made by the
// connection and used on its executor only.
class ConnectionAnswers {
 public:
  // `peer` names the client in the log; `place` tells which part of the total it may hold.
  ConnectionAnswers(std::shared_ptr<AnswerBudget> budget, std::string peer, PeerPlace place);
  ConnectionAnswers(const ConnectionAnswers&) = delete;
  ConnectionAnswers& operator=(const ConnectionAnswers&) = delete;

  // The room of a new answer. Should another answer take it back, `end` runs on `executor`
  // to end this one; it must cope with an answer that has ended meanwhile.
  AnswerRoom open_answer(const boost::asio::any_io_executor& executor, std::function<void()> end);

  // What the connection's answers hold.
  std::size_t held() const;
  // Whether the connection holds as much as its share.
  bool full() const;
  // Whether it is full, or the part of the total that its peer may hold is held.
  bool crowded() const;

  struct Share;

 private:
  std::shared_ptr<AnswerBudget::State> state_;
  std::shared_ptr<Share> share_;
};

}  // namespace tesmari::net
