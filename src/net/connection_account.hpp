#pragma once
// The connections the server holds, counted by the place of their clients: an accepted
// connection is served only once it holds its part of the account, taken within the
// bounds (ConnectionBounds) of its place, and gives it back when it ends. Remote peers
// together, and each remote address, hold at most their bounds; the machine's own clients
// may hold every connection the server holds, so the part that remote peers never hold is
// theirs alone.
//
// Safe for concurrent use: parts are taken where connections are accepted and given back
// wherever they end.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "net/connection_bounds.hpp"
#include "net/peer_place.hpp"

namespace tesmari::net {

class ConnectionAccount {
  struct State;

 public:
  explicit ConnectionAccount(ConnectionBounds bounds);

  // A connection's part: held for as long as the connection lives, given back when the
  // part goes (on any thread, even after the account).
  class Part {
   public:
    Part(Part&&) noexcept;
    Part& operator=(Part&&) noexcept;
    ~Part();

   private:
    friend class ConnectionAccount;
    Part(std::shared_ptr<State> state, PeerPlace place, std::string_view address);
    std::shared_ptr<State> state_;
    PeerPlace place_ = PeerPlace::Remote;
    std::string address_;
  };

  // The bound that kept a connection out.
  enum class Refusal {
    Total,          // the server holds as many connections as it may
    Remote,         // remote peers together hold as many as they may
    RemoteAddress,  // the remote address holds as many as one may
  };

  // The part of a connection from a client of `place` at `address`, or the bound that
  // has no room for it.
  std::expected<Part, Refusal> admit(PeerPlace place, std::string_view address);

  const ConnectionBounds& bounds() const { return bounds_; }

 private:
  const ConnectionBounds bounds_;
  std::shared_ptr<State> state_;
};

}  // namespace tesmari::net
