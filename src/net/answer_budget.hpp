#pragma once
// How many bytes of answers the server holds for clients that have not taken them yet: at
// most `per_connection` for one connection and `total` in all.
//
// An answer built whole counts as a whole once it is handed to the server, and each piece
// of a streamed answer from when it is handed over until the client takes it. A whole
// answer that would take its connection past its bound is refused (unless it is the only
// answer the connection holds, so that one large answer is never refused for its size);
// one that would take the server past its total takes the room back from the connections
// whose clients have taken nothing for the longest (their answers end, with a WARN naming
// their peer), or is refused when they cannot make enough. Streamed answers wait for their
// client instead (their engine's back-pressure), and count all the same.
//
//   AnswerBudget budget(total, per_connection);                   // one per server
//   ConnectionAnswers answers(budget, peer, executor, shed);      // one per connection
//   if (!answers.hold_whole(text.size())) ...refuse...
//   answers.taken(bytes);                                         // as the client takes them

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

namespace tesmari::net {

// The answer of a request whose answer the server could not hold.
inline constexpr std::string_view kTooManyAnswers =
    "the server is holding too many answers that their clients have not taken";

// The bound of the whole server. Safe for concurrent use from any thread.
class AnswerBudget {
 public:
  // What the budget judges a client's progress by (a test gives its own clock).
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  AnswerBudget(std::size_t total, std::size_t per_connection,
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
  // Should the server need the room back, `shed` runs on `executor` to end the answers that
  // hold it; it must cope with a connection that has ended meanwhile.
  ConnectionAnswers(std::shared_ptr<AnswerBudget> budget, std::string peer,
                    const boost::asio::any_io_executor& executor, std::function<void()> shed);
  ~ConnectionAnswers();
  ConnectionAnswers(const ConnectionAnswers&) = delete;
  ConnectionAnswers& operator=(const ConnectionAnswers&) = delete;

  // Whether a whole answer of `bytes` may be held (it then counts until taken), or is to be
  // refused.
  bool hold_whole(std::size_t bytes);
  // `bytes` of a streamed answer are held, or a refusal's few bytes.
  void hold(std::size_t bytes);
  // `bytes` of what is held went to the client, or were dropped with their answer.
  void taken(std::size_t bytes);
  // The client took some of an answer whose bytes are counted when the whole is sent.
  void progressed();

  // What the connection holds, and whether it holds as much as its bound.
  std::size_t held() const { return held_; }
  bool full() const;
  // Whether a whole answer of `bytes` would fit the connection's bound now.
  bool within_share(std::size_t bytes) const;

  struct Account;

 private:
  std::shared_ptr<AnswerBudget::State> state_;
  Account* account_;
  std::size_t held_ = 0;  // a copy of the account's, read without the lock
};

}  // namespace tesmari::net
