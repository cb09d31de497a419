#pragma once
// How many bytes of request bodies the server holds at once, and who gives room back when
// there is none: the rules of BodyLedger (read them there), guarded for the server's
// threads, with the waits for room and the looks at all bodies run on the executors of the
// bodies that need them, on the budget's clock.
//
//   ConnectionBodyBudget bodies(context.bodies, peer, place);   // one per connection
//   BodyRoom room = bodies.open_body(executor, end);             // one per HTTP/1.1 body
//   std::optional<BodyRoom> stream = bodies.open_stream(executor, end, cost, window);
//   room.begin(most, BodyLength::Declared);
//   if (const BodyRoom::Step step = room.take_step(); step.asked > 0 && step.taken == 0) {
//     auto taken = co_await room.take(step.asked, gone); if (!taken) ...;
//   }
//   room.note_arrived(bytes);                                    // as its bytes come
//   room.complete(size);                                         // once it is whole

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/body_ledger.hpp"
#include "net/one_shot_event.hpp"
#include "net/peer_place.hpp"

namespace tesmari::net {

// Why a request ended when its body's room was taken back.
inline constexpr std::string_view kBodyRoomTaken =
    "the request body came too slowly while another request needed its room";

// The bound of the whole server, shared by all its connections. Safe for concurrent use
// from any thread.
class BodyBudget {
 public:
  // The clock of the budget's judgements and of its waits (a test gives its own); the timers
  // that wake waiters run on the steady clock, set from it.
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::size_t kFirstWindow = BodyLedger::kFirstWindow;
  static constexpr std::size_t kLargestWindow = BodyLedger::kLargestWindow;

  BodyBudget(std::size_t total, std::size_t per_connection, std::chrono::milliseconds wait_limit,
             Now now = &std::chrono::steady_clock::now);

  // The room held at this moment, in all.
  std::size_t held() const;

  struct State;

 private:
  friend class ConnectionBodyBudget;
  std::shared_ptr<State> state_;
};

// The room one body (or one HTTP/2 stream) holds in its connection's share, its place's part
// and the server's total; given back when it is destroyed. Made by ConnectionBodyBudget, used
// on the body's executor only; an empty one (default) is a body without bounds, for which
// every call does nothing and every take succeeds. It may outlive its connection and the
// budget.
class BodyRoom {
 public:
  using NoRoom = BodyLedger::NoRoom;
  using Step = BodyLedger::Step;

  BodyRoom() = default;
  BodyRoom(BodyRoom&& other) noexcept;
  BodyRoom& operator=(BodyRoom&& other) noexcept;
  ~BodyRoom();
  BodyRoom(const BodyRoom&) = delete;
  BodyRoom& operator=(const BodyRoom&) = delete;

  explicit operator bool() const { return account_ != nullptr; }

  // What the client may send of the body in all: the room it was given.
  std::uint64_t given() const;
  // Whether the body lost its room to another request.
  bool ended() const;

  // The body's reader has begun: the body holds at most `most` bytes in all.
  void begin(std::uint64_t most, BodyLength length = BodyLength::Declared);
  // `bytes` more of the body arrived from the client.
  void note_arrived(std::size_t bytes);
  // The client may send `bytes` less than it was given (an HTTP/2 stream's window shrank
  // when the client took the server's settings): that room comes back.
  void take_back_given(std::size_t bytes);
  // The step of room due now so that the client may go on sending (BodyLedger::take_step).
  Step take_step();
  // Up to `bytes` more room when it is free now, without ending another body's request; the
  // room taken, 0 when none. A step that the free room cannot hold whole is made smaller,
  // down to a few KiB.
  std::size_t take_at_once(std::size_t bytes);
  // Up to `bytes` more room: at once when free, else after taking it back from bodies that
  // would keep it longer, else after a wait in turn, which ends by the budget's wait limit at
  // the latest; the room taken. It may outlive this room.
  boost::asio::awaitable<std::expected<std::size_t, NoRoom>> take(std::size_t bytes,
                                                                  OneShotEvent client_gone);
  // The body is whole, `size` bytes: it holds just those from now on, until destroyed.
  void complete(std::size_t size);
  // The body's bytes are given back; what its stream costs stays held until it is destroyed.
  void drop_bytes();

  struct Account;

 private:
  friend class ConnectionBodyBudget;
  BodyRoom(std::shared_ptr<BodyBudget::State> state, std::shared_ptr<Account> account)
      : state_(std::move(state)), account_(std::move(account)) {}
  void release() noexcept;

  std::shared_ptr<BodyBudget::State> state_;
  std::shared_ptr<Account> account_;
};

// One connection's share of the server's budget, in which its bodies take room. Made by the
// connection and used on its executor only.
class ConnectionBodyBudget {
 public:
  // `peer` names the client in the log; `place` tells whether it is one of the machine's own.
  ConnectionBodyBudget(std::shared_ptr<BodyBudget> budget, std::string peer, PeerPlace place);
  ~ConnectionBodyBudget();
  ConnectionBodyBudget(const ConnectionBodyBudget&) = delete;
  ConnectionBodyBudget& operator=(const ConnectionBodyBudget&) = delete;

  // The room of a new body, which holds nothing yet. Should another request take it back,
  // `end` runs on `executor` to end this body's request; it must cope with a request that
  // has ended meanwhile.
  BodyRoom open_body(const boost::asio::any_io_executor& executor, std::function<void()> end);
  // The room of a new HTTP/2 stream, which costs `cost` bytes besides its body for as long as
  // it is open, and whose client may send `first_window` bytes of its body (none without
  // one) without asking: both are taken at once; none when they do not fit, and the stream
  // is to be refused.
  std::optional<BodyRoom> open_stream(const boost::asio::any_io_executor& executor,
                                      std::function<void()> end, std::size_t cost,
                                      std::size_t first_window);

 private:
  std::shared_ptr<BodyBudget> budget_;
  std::shared_ptr<BodyLedger::Share> share_;
};

}  // namespace tesmari::net
