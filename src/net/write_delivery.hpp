#pragma once
// What a client has taken of one write to its socket: the bytes the socket accepted, and,
// while the write waits for room, as many more as the client acknowledged since the socket
// last accepted some (the room they free, which the socket fills next). A client that reads
// a little at a time frees too little room for the socket to accept more for a long while,
// yet it reads: its answer is credited as it reads (ClientIntake), not in bursts seconds
// apart. Internal to the server.
//
// A plain value; its owner keeps it on one thread.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "net/client_intake.hpp"

namespace tesmari::net {

class WriteDelivery {
 public:
  // How often a connection looks at its client's intake while a write waits for room and
  // answers it holds are judged by what their clients take (over a second, AnswerBudget).
  static constexpr std::chrono::milliseconds kLookEvery{200};

  // Of the connected socket `native_socket`.
  explicit WriteDelivery(std::intptr_t native_socket) : intake_(native_socket) {}

  // A write of `bytes` begins.
  void begin(std::size_t bytes);
  // The socket accepted the first `written` bytes of the write.
  void accepted(std::size_t written);
  // Looks at what the client acknowledged since the socket last accepted bytes.
  void look();
  // The bytes of the write the client has taken so far, by the above.
  std::size_t taken() const { return taken_; }
  // What the client acknowledged past the room the rest of the write needs: it would take
  // as much of what follows the write.
  std::size_t beyond() const { return beyond_; }

 private:
  ClientIntake intake_;
  std::size_t size_ = 0;
  std::size_t accepted_ = 0;
  std::size_t taken_ = 0;
  std::size_t beyond_ = 0;
};

}  // namespace tesmari::net
