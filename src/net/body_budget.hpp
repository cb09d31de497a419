#pragma once
// How many bytes of request bodies the server holds at once, and who gives room back when
// there is none.
//
// Room is taken as a body's bytes may come, never for the length a request announces: a
// client that announces a large body and sends it slowly holds what it sent and little
// more. Every byte held counts, those the client may send without asking included (an
// HTTP/2 stream's first window). The whole server holds at most `total` bytes of request
// bodies, and one connection `per_connection` of them.
//
// The machine's own clients (PeerPlace::Local) keep half of the total that remote peers
// never hold: remote peers together hold (and are promised) at most half of it, and share
// that half under the rules below; the machine's own clients may use all of it. A remote
// peer never takes room back from a local client, a local body never waits behind a remote
// one, and what remote peers hold never holds a local body back from the admitted room; so
// whatever remote peers do, a local client finds the room of its half.
//
// What a body may send ahead of what it brought (its window) grows with what it delivers,
// as a TCP receive window tunes itself: it starts small, at most quadruples with each step
// (so that a fast body soon fills a link with a long round trip), and stays near what the
// body brings in half a second. So the room granted to a connection before its bytes come
// is its streams' first windows and about what it delivers, however it spreads its bytes
// over streams.
//
// Each body is judged by its own delivery (ProgressMeter): once it has been free to send
// for a second, it would keep its room for what it still needs over the rate it brings, the
// lower of its rate over the last second and its average since it began (for ever when it
// has stalled), so that a rate that falls cannot keep it under a line. Once a body is judged
// to finish within the wait limit, it is held to that: from then on it keeps its room for
// the time since (of the time it was free to send) and what it still needs, so that a body
// whose rate falls as it goes, what it needs over its rate staying just under the line,
// soon passes the line all the same.
//
// Of each bound (the total, and remote peers' half), bodies are let in up to what is left
// when the kept room is set aside (the smaller of `per_connection` and half the bound). The
// kept room is for bodies that can finish there: one whose whole need fits what is left of
// it and that would finish within the wait limit is promised its need, and goes on past the
// admitted room until it is whole; one too young to be judged is promised no more than its
// window. A connection's share bounds its bodies all the same. When every body in a
// waiter's way holds still (none is sending, none is whole and about to be answered), the
// waiter that needs the least to be whole goes on: past its connection's share when that is
// what holds it, else past the admitted room (a local body past the total too). A remote one
// never passes its half: when its need does not fit there, the remote waiters that need the
// most give up their waits (refused, as at the wait limit) until it does. So bodies that
// wait for each other finish.
//
// A body that needs room that is not free takes it back from the bodies that would keep it
// longest. Only a body judged for a whole second that would keep its room longer than the
// wait limit, and twice as long as the one asking, gives it back: stalled ones first (the
// longest quiet first), then the longest holders. What it gives back is what it holds and
// what it was promised. Their requests end (the engine ends them, through the function it
// gave), with a WARN that names their peer; nobody's request ends unless those ended
// together make enough room. Only a connection's own bodies give room back to its share.
//
// Otherwise the body waits. Room goes to the waiters nearest to whole first (so a small body
// never waits behind a large one), the machine's own clients' waiters apart from remote
// peers', and a body that fits goes past one that waits. Every wait ends: a body gives up
// once `wait_limit` passes with none of the bodies in its way moving (its request is
// answered that the server holds too many bodies, with a WARN, and its room goes back). In
// its way are the bodies of the bound that holds it: its connection's when its share is
// full, else those of the half or total that has no room for it. They move when bytes come
// into one of them that would finish within the wait limit, or one of them becomes whole: so
// a wait goes on behind bodies that finish, while bytes of bodies that would keep their room
// longer (a trickle: it is taken back from once those together make enough room), of bodies
// too young to be judged (small chats) or of bodies out of its way never restart it.
//
// A change to the budget costs the same however many bodies it holds: waiters are kept in
// order, and the bodies that may give room back are judged and ordered at most four times
// a second, by a task the budget runs while any body waits.
//
//   ConnectionBodyBudget bodies(context.bodies, peer, place);   // one per connection
//   BodyRoom room = bodies.open_body(executor, end);             // one per body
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
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/one_shot_event.hpp"
#include "net/peer_place.hpp"

namespace tesmari::net {

// Why a request ended when its body's room was taken back.
inline constexpr std::string_view kBodyRoomTaken =
    "the request body came too slowly while another request needed its room";

// Whether a body's most is the length its request announced, or only a limit.
enum class BodyLength { Declared, Unknown };

// The bound of the whole server, shared by all its connections. Safe for concurrent use
// from any thread.
class BodyBudget {
 public:
  // What the budget judges progress by (a test gives its own clock); the waits for room
  // run on the steady clock in any case.
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  // The least and the most that a body may send ahead of what it brought.
  static constexpr std::size_t kFirstWindow = 32 << 10;
  static constexpr std::size_t kLargestWindow = 64 << 20;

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
  void begin(std::uint64_t most, BodyLength length = BodyLength::Declared);
  // `bytes` more of the body arrived from the client. Bytes beyond the room it was given
  // (a client that sent before it learnt of a smaller window) are held, so they count.
  void note_arrived(std::size_t bytes);
  // The step of room due now so that the client may go on sending: none while it may
  // still send at least half its window, else what tops its window up (never past its
  // need); and what of it was free at once (take_at_once), which is taken.
  struct Step {
    std::size_t asked = 0;
    std::size_t taken = 0;
  };
  Step take_step();
  // Up to `bytes` more room when it is free now, without ending another body's request;
  // the room taken, 0 when none. A step that the free room cannot hold whole is made
  // smaller, down to a few KiB.
  std::size_t take_at_once(std::size_t bytes);
  // Up to `bytes` more room: at once when free, else after taking it back from bodies that
  // would keep it longer, else after a wait in turn, which ends once the wait limit passes
  // with none of the bodies in its way moving; the room taken. It may outlive this room.
  boost::asio::awaitable<std::expected<std::size_t, NoRoom>> take(std::size_t bytes,
                                                                  OneShotEvent client_gone);
  // The body is whole, `size` bytes: it holds just those from now on, until destroyed.
  void complete(std::size_t size);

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

  // The room of a new body. Should another request take it back, `end` runs on `executor`
  // to end this body's request; it must cope with a request that has ended meanwhile.
  BodyRoom open_body(const boost::asio::any_io_executor& executor, std::function<void()> end);

  struct Share;

 private:
  std::shared_ptr<BodyBudget> budget_;
  std::shared_ptr<Share> share_;
};

}  // namespace tesmari::net
