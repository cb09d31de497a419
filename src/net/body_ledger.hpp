#pragma once
// The rules by which the server holds request bodies, apart from the threads, timers and
// connections that follow them (BodyBudget), so that they run on any clock: a test drives
// them with its own.
//
// Every body counts in three bounds, each a tally of what its bodies hold and were promised
// against a limit: its connection's share (`per_connection`), its place's part (remote peers
// together: half of `total`; the machine's own clients: all of it) and the server's `total`.
// Nothing is held or promised past any of them, so that remote peers never hold the half kept
// for the machine's own clients. Room is granted before its bytes may come, and only within
// every bound: an HTTP/2 stream's cost and first window are taken as it opens, or a remote
// peer's stream is refused (the machine's own take them past the bounds if they must). Of a part and of the total, the top `kept` bytes go only to bodies that can finish
// there: one judged to be whole within the wait limit is promised all it still needs, one too
// young to judge no more than its window. A connection's bodies are served within its share
// in the order they came: none takes room that one before it still needs. A body is judged,
// a second after it first held room, by the wall clock, waiting or not: it would keep its room
// for what it still needs over the lower of its rate over the last second it could send and
// its average since it first held room (for ever once it brought nothing for half a second it
// could send). A body that lacks room takes it back from the bodies that would keep theirs
// longer than the wait limit and twice as long as itself, the longest first, among those
// counted in every bound it lacks room in (a remote peer's never from the machine's own
// clients), and only when they make enough; their requests end. Otherwise it waits in turn
// (nearest to whole first, the machine's own clients before remote peers), and every wait
// ends by the clock, `wait_limit` after it began, or sooner: when the bodies in its way that
// do not wait hold less than it lacks, the waiters behind it give up until it fits.
//
// A change costs the same however many bodies the server holds (it may walk those of one
// connection), but for the look, which judges and orders all bodies afresh at most every
// kRecheck while any waits or room was lacked since the last.
//
// Not safe for concurrent use: its owner guards it. What a Body says through its atomic
// fields may be read without that guard.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "net/peer_place.hpp"
#include "net/progress_meter.hpp"

namespace tesmari::net {

// Whether a body's most is the length its request announced, or only a limit.
enum class BodyLength { Declared, Unknown };

class BodyLedger {
 public:
  using Clock = std::chrono::steady_clock;
  using Time = Clock::time_point;

  // The least and the most that a body may send ahead of what it brought.
  static constexpr std::size_t kFirstWindow = 32 << 10;
  static constexpr std::size_t kLargestWindow = 64 << 20;
  // How long a look at all bodies is used, and how often one is due while any body waits.
  static constexpr Clock::duration kRecheck = std::chrono::milliseconds(250);

  struct Limits {
    std::size_t total = 0;
    std::size_t per_connection = 0;
    Clock::duration wait_limit{};
  };

  // Why a wait for room ended without it.
  enum class NoRoom {
    Busy,        // none came by the end of the wait
    ClientLeft,  // the client left first (told by the body's owner, never by the ledger)
    Ended,       // the body lost its room to another: its request is being ended
  };

  // What the bodies within one bound hold, kept as they change.
  struct Tally {
    std::uint64_t held = 0;
    std::uint64_t promised = 0;  // kept room promised to its bodies that can finish
    // Of held, what its bodies that wait for room hold.
    std::uint64_t waiting = 0;
    std::uint64_t counted() const { return held + promised; }
  };

  struct Body;
  struct WaitTurn {
    std::uint64_t need = 0;
    std::uint64_t serial = 0;
    auto operator<=>(const WaitTurn&) const = default;
  };
  // The order in which waiters get room: of the first waiters of each connection, nearest
  // to whole first; of one connection's, in the order its bodies came.
  struct InTurn {
    bool operator()(const Body* a, const Body* b) const;
  };
  struct ByAge {
    bool operator()(const Body* a, const Body* b) const;
  };
  using Waiters = std::set<Body*, InTurn>;

  // One connection's bodies.
  struct Share {
    Share(PeerPlace peer_place, std::string peer_address)
        : place(peer_place), peer(std::move(peer_address)) {}
    const PeerPlace place;
    const std::string peer;  // names the client in warnings

    Tally tally;
    std::list<Body*> bodies;
    std::set<Body*, ByAge> waiters;  // its bodies that wait for room, the eldest first
    Body* in_line = nullptr;  // its first waiter while in its place's line
    bool listed = false;      // in the ledger's list of shares with waiters
    std::list<Share*>::iterator in_waiting{};
  };

  // One body (or one HTTP/2 stream, body or not). Its owner makes it on its connection's
  // share and opens it in the ledger.
  struct Body : std::enable_shared_from_this<Body> {
    // `fixed`: what the body's stream costs besides its bytes, held from its opening to its
    // closing.
    Body(std::shared_ptr<Share> owner, std::size_t fixed_cost);
    virtual ~Body();
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;

    bool local() const { return share->place == PeerPlace::Local; }
    // What its client may send in all, what came, and what it may send ahead at its steps.
    std::uint64_t given() const { return given_.load(std::memory_order_relaxed); }
    std::uint64_t arrived() const { return arrived_.load(std::memory_order_relaxed); }
    std::size_t window() const { return window_.load(std::memory_order_relaxed); }
    bool growing() const { return growing_.load(std::memory_order_relaxed); }
    bool reading() const { return phase_.load(std::memory_order_relaxed) == Phase::Reading; }
    bool ended() const { return phase_.load(std::memory_order_relaxed) == Phase::Ended; }
    // Guarded by the owner of the ledger.
    std::uint64_t held() const { return held_; }
    std::uint64_t promised() const { return promised_; }
    // While it waits for room: how much, its turn, when its wait began and when it ends at
    // the latest.
    struct Wait {
      std::size_t wanted = 0;
      WaitTurn turn;
      Time began;
      Time ends;
      std::list<Body*>::iterator by_end;
    };
    const std::optional<Wait>& wait() const { return wait_; }
    bool waiting() const { return wait_.has_value(); }
    // How its last wait ended: the room handed over, or why none; none while it waits.
    const std::optional<std::expected<std::size_t, NoRoom>>& outcome() const { return outcome_; }
    // What it still needs to be whole; 0 before its reader began.
    std::uint64_t need() const;

    const std::shared_ptr<Share> share;
    const std::size_t fixed;

   private:
    friend class BodyLedger;
    enum class Phase { Reading, Whole, Ended };

    bool may_send() const { return reading() && given() > arrived(); }

    std::uint64_t held_ = 0;  // fixed, and what its client may send or sent, or its size
    std::atomic<std::uint64_t> given_ = 0;
    std::atomic<std::uint64_t> arrived_ = 0;
    std::optional<std::uint64_t> most_;  // set when its reader begins
    BodyLength length_ = BodyLength::Declared;
    std::atomic<Phase> phase_ = Phase::Reading;
    std::uint64_t promised_ = 0;
    // When it first held room of its own: it is judged a second later, on the wall clock.
    std::optional<Time> held_since_;
    // When it was first judged to finish within the wait limit: the time since counts in how
    // long it keeps its room.
    mutable std::optional<Time> quick_since_;
    ProgressMeter meter_{Time{}};  // active while its client may send
    std::atomic<std::size_t> window_ = kFirstWindow;
    std::atomic<bool> growing_ = true;
    std::list<Body*>::iterator in_ledger_{};
    std::list<Body*>::iterator in_share_{};
    bool open_ = false;
    std::uint64_t age_ = 0;  // the order in which bodies opened
    std::optional<Wait> wait_;
    std::optional<std::expected<std::size_t, NoRoom>> outcome_;
  };

  // What a change did to bodies other than the one it was made for, to be told to their
  // owners once the ledger's guard is released: a wait handed room, a wait refused, a body
  // whose room was taken back (its request is to end).
  struct Effect {
    enum class Kind { Granted, Refused, Ended };
    std::shared_ptr<Body> body;
    Kind kind;
    std::uint64_t held = 0;      // what it held
    double rate = 0;             // Ended: the bytes a second it was judged to bring
    Clock::duration waited{};    // Refused: how long it waited
  };
  using Effects = std::vector<Effect>;

  explicit BodyLedger(Limits limits);
  ~BodyLedger();
  BodyLedger(const BodyLedger&) = delete;
  BodyLedger& operator=(const BodyLedger&) = delete;

  const Limits& limits() const { return limits_; }
  // The room kept for bodies that can finish, of a bound of `limit` bytes.
  std::uint64_t kept_of(std::uint64_t limit) const;
  // What each place's bodies, and all, hold and were promised.
  const Tally& place_tally(PeerPlace place) const;
  const Tally& server_tally() const { return server_; }

  // A new body, which holds nothing yet.
  void open(const std::shared_ptr<Body>& body, Time now);
  // A new HTTP/2 stream, whose client may send `first_window` bytes of a body without
  // asking (none when it has no body): its cost and that window are taken at once, from
  // bodies that would keep their room long where that makes enough; false (nothing taken,
  // the body closed) when they do not fit.
  bool open_stream(const std::shared_ptr<Body>& body, std::size_t first_window, Time now,
                   Effects& effects);
  // The body's reader has begun: it holds at most `most` bytes in all.
  void begin(Body& body, std::uint64_t most, BodyLength length);
  // `bytes` more of the body came.
  void note_arrived(Body& body, std::size_t bytes, Time now);
  // Its client may send `bytes` less than it was given (an HTTP/2 stream's window shrank).
  void take_back_given(Body& body, std::size_t bytes, Time now, Effects& effects);
  // The step of room due now so that its client may go on sending: none while it may still
  // send half its window, else what tops its window up (never past its need); and of it what
  // was free at once, which is taken.
  struct Step {
    std::size_t asked = 0;
    std::size_t taken = 0;
  };
  Step take_step(Body& body, Time now);
  // Up to `bytes` more room when it is free now, without ending another body's request.
  std::size_t take_at_once(Body& body, std::size_t bytes, Time now);
  // Up to `bytes` more room: at once (the room taken), or after taking it back from bodies
  // that would keep it longer; else the body waits (0), until effects tell its outcome.
  std::size_t take(Body& body, std::size_t bytes, Time now, Effects& effects);
  // Ends the body's wait without room (its client left).
  void stop_waiting(Body& body, Time now, Effects& effects);
  // The body is whole, `size` bytes: it holds just those (and its fixed cost) from now on.
  void complete(Body& body, std::size_t size, Time now, Effects& effects);
  // The body's bytes are given back: it holds its fixed cost only, until closed.
  void drop_bytes(Body& body, Time now, Effects& effects);
  // The body is gone: all it holds comes back.
  void close(Body& body, Time now, Effects& effects);

  // When the next look is due (now or earlier: at once), or none while no body waits and no
  // room was lacked since the last.
  std::optional<Time> next_look() const;
  // Judges all bodies afresh, ends the waits whose time is up, and hands room to waiters in
  // turn, taking it back where it must and ending waits that nothing in their way can serve.
  void look(Time now, Effects& effects);
  // When the first wait ends, and ending the waits whose time is up.
  std::optional<Time> next_wait_end() const;
  void expire(Time now, Effects& effects);

 private:
  struct Judgement;
  struct Bound;
  struct Lack;
  class LongHolders;

  // Whether what the bodies of its connection that came before it still need bounds a body.
  enum class Elders { First, Anyhow };
  std::array<Bound, 3> bounds_of(const Body& body, Elders elders = Elders::First) const;
  std::uint64_t elders_need(const Body& body) const;
  Tally& place_of(const Body& body);
  Waiters& line_of(const Share& share);

  Judgement judge(const Body& body, Time now) const;
  double own_hold(const Body& body, Time now) const;
  std::optional<std::uint64_t> kept_room_for(const Body& body, std::size_t bytes,
                                             Time now) const;
  std::size_t tuned_window(const Body& body, Time now) const;
  std::size_t within_bounds(const Body& body, std::size_t bytes) const;

  std::uint64_t room_of(const Body& body, bool into_kept) const;
  Lack lack_of(const Body& body, std::uint64_t more, bool into_kept,
               Elders elders = Elders::First) const;
  std::size_t grantable(const Body& body, std::size_t bytes) const;
  std::size_t at_once(Body& body, std::size_t bytes, Time now);
  bool let_finish(Body& body, std::size_t bytes, Time now);
  bool make_room(Body& body, std::size_t bytes, Time now, Effects& effects);
  bool take_back(Body& body, const Lack& lack, Time now, Effects& effects);
  LongHolders& pool_for(const Body& body, const Lack& lack, LongHolders& scratch, Time now);
  std::size_t attempt(Body& body, std::size_t bytes, Time now, Effects& effects);

  std::array<Tally*, 3> tallies_of(const Body& body);
  void set_held(Body& body, std::uint64_t held);
  void set_promised(Body& body, std::uint64_t promised);
  void recount(Body& body, Time now);
  void grant(Body& body, std::size_t bytes, Time now);
  void end_body(Body& body, const Judgement& judgement, Time now, Effects& effects);
  void leave(Body& body, Body::Phase phase, std::uint64_t held, Time now);

  void start_waiting(Body& body, std::size_t bytes, Time now);
  void finish_wait(Body& body, std::expected<std::size_t, NoRoom> outcome);
  void refresh_line(Share& share);
  void hand_over(Body& body, std::size_t bytes, Time now, Effects& effects);
  void refuse(Body& body, Time now, Effects& effects);
  void serve_waiters(Time now, Effects& effects);
  void give_way(Body& head, Time now, Effects& effects);
  void judge_all(Time now);

  const Limits limits_;
  Tally local_;
  Tally remote_;
  Tally server_;
  std::list<Body*> bodies_;
  std::array<Waiters, 2> lines_;  // the first waiter of each share with room for it, by place
  std::list<Share*> waiting_shares_;
  std::list<Body*> by_end_;  // waiters in the order their waits end
  std::uint64_t next_serial_ = 0;
  std::uint64_t next_age_ = 0;
  // The last look, and whether another is due though no body waits: room was lacked since.
  std::optional<Time> looked_at_;
  bool pressed_ = false;
  std::unique_ptr<LongHolders> all_holders_;     // for a local asker: all bodies
  std::unique_ptr<LongHolders> local_holders_;   // the machine's own clients' bodies
  std::unique_ptr<LongHolders> remote_holders_;  // remote peers' bodies
};

}  // namespace tesmari::net
