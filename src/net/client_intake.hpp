#pragma once
// Whether a client has taken bytes of an answer since the last look, beside those its
// socket accepted: the unacknowledged bytes that the socket holds fell. A client that
// reads a little at a time frees too little room for the socket to accept more for a
// long while, yet it reads; the send time-out counts that as progress, and the answer
// budget counts the bytes. Internal to the server.
//
// A plain value; its owner keeps it on one thread.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tesmari::net {

class ClientIntake {
 public:
  // Of the connected socket `native_socket`.
  explicit ClientIntake(std::intptr_t native_socket) : socket_(native_socket) {}

  // Looks from now on: the socket just accepted bytes, or a wait for room begins.
  void restart();
  // Whether the client acknowledged bytes since `restart` or the last look; false where
  // the system keeps no such count.
  bool took_more();
  // The bytes the client acknowledged since `restart`, when the socket accepted none
  // meanwhile; 0 where the system keeps no such count.
  std::size_t acknowledged() const;

 private:
  std::intptr_t socket_;
  std::optional<std::size_t> held_;        // unacknowledged bytes at the last look
  std::optional<std::size_t> restart_at_;  // and at `restart`
};

}  // namespace tesmari::net
