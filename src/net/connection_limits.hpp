#pragma once
// How long a client may keep the server waiting: for a request head, for the next
// request, for the body of a request being answered, and to take the answer's bytes. An
// answer in progress has no limit of its own: a long stream, or a slow upstream that
// gives the server nothing to send, takes as long as it takes. And how many bytes of
// request bodies, and of answers not yet taken, the server holds at once (BodyBudget,
// AnswerBudget), and how many connections (ConnectionAccount).

#include <chrono>
#include <cstddef>
#include <string_view>

#include "net/connection_bounds.hpp"

namespace tesmari::net {

struct ConnectionLimits {
  // From a connection's start, or from the first byte of a further request head, to the
  // end of the head (HTTP/2: to the client's connection preface and SETTINGS).
  std::chrono::milliseconds head_timeout = std::chrono::seconds(30);
  // From the end of an answer to the first byte of the next request (HTTP/2: while no
  // stream is open).
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(120);
  // From the server's first wait for a request body, extended as its bytes arrive, and
  // the longest silence within it (BodyDeadline). A body too slow ends its request: 408
  // and a closed connection over HTTP/1.1, a reset of its stream alone over HTTP/2.
  std::chrono::milliseconds body_timeout = std::chrono::seconds(30);
  // The longest time an answer may have bytes to send that the client takes none of:
  // the socket accepts none and the client acknowledges none of those it holds, or
  // (HTTP/2) the stream's window stays closed. Such an answer ends, and with it the
  // request (its permit included): the connection closes over HTTP/1.1, only its stream
  // is reset over HTTP/2.
  std::chrono::milliseconds send_timeout = std::chrono::seconds(60);
  // The most bytes of request bodies held at once by the whole server, and by one
  // connection; remote peers together hold at most half of the server's (BodyLedger). A
  // body that finds no room waits for it, unread, body_timeout at most; then its read fails
  // (BodyError::Kind::Busy).
  std::size_t bodies_held = std::size_t{1} << 30;
  std::size_t bodies_held_per_connection = std::size_t{256} << 20;
  // What an open HTTP/2 stream costs the server besides its body's bytes (its state, its
  // handler's frames, its buffers), counted with the bodies for as long as its handler runs:
  // so the streams that remote peers hold open stay within their half, however many
  // connections they spread them over. A stream that does not fit is refused.
  std::size_t http2_stream_cost = std::size_t{48} << 10;
  // The most bytes of answers that their clients have not taken the whole server holds at
  // once (remote peers half of them at most), and one connection (AnswerBudget). A whole
  // answer that finds no room waits for it send_timeout at most; then it is refused (503).
  std::size_t answers_held = std::size_t{64} << 20;
  std::size_t answers_held_per_connection = std::size_t{2} << 20;
  // The most connections held at once: in all, by remote peers together and by one remote
  // address (ConnectionAccount). A connection past them is closed as soon as it is
  // accepted, unread. The server's own default suits a process without a descriptor limit;
  // the daemon derives them from the limit in force (connection_bounds).
  ConnectionBounds connections = connection_bounds(std::nullopt, 0);

  // Why an answer ended when its send time-out passed.
  static constexpr std::string_view kAnswerNotTaken = "the client took none of its answer in time";
};

}  // namespace tesmari::net
