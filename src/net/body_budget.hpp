#pragma once
// How many bytes of request bodies the server holds at once, and who gives room back when
// there is none.
//
// Room is taken as a body's bytes may come, a read step at a time, never for the length a
// request announces: a client that announces a large body and sends it slowly holds what it
// sent and no more. Every byte held counts, those the client may send without asking
// included (an HTTP/2 stream's first window). The whole server holds at most `total` bytes
// of request bodies, and one connection `per_connection` of them.
//
// Bodies are let in up to `total - kept` (kept: the smaller of `per_connection` and half of
// `total`). The kept room is for a body that must go on when every body that holds room
// waits for more (none is sending, none is whole and about to be answered): then the one
// that needs the least to be whole goes on, alone past the bound, so that bodies that wait
// for each other always finish. Within one connection's share the same holds, over its
// share instead.
//
// A body that needs room that is not free takes it back from the bodies that progress
// least: those that brought the fewest bytes in the last second of the time they were free
// to send (ProgressMeter), when under 1 MiB/s and their connection's bodies together too
// (a client sends an HTTP/2 connection's streams side by side), a stalled one first.
// Their requests end (the
// engine ends them, through the function it gave), with a WARN that names their peer. Only
// when none of them can make enough room does the body wait for bodies to be answered.
// Room goes to the waiters that fit, those nearest to whole first: a body that fits is
// served before one that waits and does not, and a small body never waits behind a large
// one. A body that has taken no room of its own yet gives up after `wait_limit` (the
// request is answered that the server holds too many bodies); one that holds some waits
// as long as it takes, since bodies that wait for each other always finish.
//
//   ConnectionBodyBudget bodies(context.bodies, peer);   // one per connection
//   BodyRoom room = bodies.open_body(executor, end);      // one per body
//   std::size_t more = room.take_at_once(step);
//   if (more == 0) { auto taken = co_await room.take(step, gone); if (!taken) ...; more = *taken; }
//   room.note_arrived(bytes);                             // as its bytes come
//   room.complete(size);                                  // once it is whole

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/one_shot_event.hpp"

namespace tesmari::net {

// Why a request ended when its body's room was taken back.
inline constexpr std::string_view kBodyRoomTaken =
    "the request body came too slowly while another request needed its room";

// The bound of the whole server, shared by all its connections. Safe for concurrent use
// from any thread.
class BodyBudget {
 public:
  // What the budget judges progress by (a test gives its own clock); the waits for room
  // run on the steady clock in any case.
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  BodyBudget(std::size_t total, std::size_t per_connection, std::chrono::milliseconds wait_limit,
             Now now = &std::chrono::steady_clock::now);

  // The room held at this moment, in all.
  std::size_t held() const;

  struct State;

 private:
  friend class ConnectionBodyBudget;
  std::shared_ptr<State> state_;
};

// The room one body holds, in its connection's share and the server's total; given back
// when it is destroyed. Made by ConnectionBodyBudget::open_body, used on the body's
// executor only; an empty one (default) is a body without bounds, for which every call
// does nothing and every take succeeds. It may outlive its connection and the budget.
class BodyRoom {
 public:
  // Why a wait for room ended without it.
  enum class NoRoom {
    Busy,        // none came within the budget's wait limit
    ClientLeft,  // the client left first
    Ended,       // the body lost its room to another: its request is being ended
  };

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

  // Room the client may fill without asking (an HTTP/2 stream's first window): taken
  // whether or not it is free.
  void take_given(std::size_t bytes);
  // The body's reader has begun: the body holds at most `most` bytes in all.
  void begin(std::uint64_t most);
  // `bytes` more of the body arrived from the client. Bytes beyond the room it was given
  // (a client that sent before it learnt of a smaller window) are held, so they count.
  void note_arrived(std::size_t bytes);
  // `bytes` more room when it is free now, without ending another body's request; the
  // room taken, 0 when none. A step that a bound cannot hold whole is made smaller.
  std::size_t take_at_once(std::size_t bytes);
  // `bytes` more room: at once when free, else after taking it back from bodies that
  // progress least, else after a wait in turn; the room taken.
  boost::asio::awaitable<std::expected<std::size_t, NoRoom>> take(std::size_t bytes,
                                                                  OneShotEvent client_gone);
  // The body is whole, `size` bytes: it holds just those from now on, until destroyed.
  void complete(std::size_t size);

  struct Account;

 private:
  friend class ConnectionBodyBudget;
  BodyRoom(std::shared_ptr<BodyBudget::State> state, Account* account)
      : state_(std::move(state)), account_(account) {}
  void release() noexcept;

  std::shared_ptr<BodyBudget::State> state_;
  Account* account_ = nullptr;
};

// One connection's share of the server's budget, in which its bodies take room. Made by the
// connection and used on its executor only.
class ConnectionBodyBudget {
 public:
  // `peer` names the client in the log.
  ConnectionBodyBudget(std::shared_ptr<BodyBudget> budget, std::string peer);
  ~ConnectionBodyBudget();
  ConnectionBodyBudget(const ConnectionBodyBudget&) = delete;
  ConnectionBodyBudget& operator=(const ConnectionBodyBudget&) = delete;

  // The room of a new body. Should another request take it back, `end` runs on `executor`
  // to end this body's request; it must cope with a request that has ended meanwhile.
  BodyRoom open_body(const boost::asio::any_io_executor& executor, std::function<void()> end);

  struct Share;

 private:
  std::shared_ptr<BodyBudget> budget_;
  std::shared_ptr<Share> share_;
};

}  // namespace tesmari::net
