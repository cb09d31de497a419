#pragma once
// What both protocol engines (HTTP/1.1 and HTTP/2) do around one request and its
// answer: calling the service, deciding what may be sent, and pulling a streamed body
// while watching for the client to leave. Internal to the server.

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "net/answer_budget.hpp"
#include "net/body_budget.hpp"
#include "net/completion_tokens.hpp"
#include "net/connection_limits.hpp"
#include "net/handler.hpp"
#include "net/one_shot_event.hpp"

namespace tesmari::net {

// Shared by every connection of one serve loop, on every worker.
struct ServeContext {
  std::shared_ptr<const Handler> service;
  OneShotEvent shutdown;  // set when the server stops taking requests
  ConnectionLimits limits;
  std::shared_ptr<BodyBudget> bodies;      // from limits
  std::shared_ptr<AnswerBudget> answers;  // from limits
};

// Runs the service; an exception or an impossible status becomes an empty 500.
boost::asio::awaitable<Response> call_service(const ServeContext& context, Request& request);
// The halves of call_service, for an engine that awaits the service in a coroutine of its
// own: what goes out for the service's answer (an impossible status becomes an empty
// 500), and the empty 500 for a service that threw `failure`. Both log a failure.
Response checked_answer(const Request& request, Response response);
Response failed_answer(const Request& request, std::string_view failure);

// Whether an answer to `method` with `status` carries a body at all (not for HEAD, 1xx,
// 204 and 304).
bool body_allowed(std::string_view method, std::uint16_t status);

// Whether a header of a handler's answer goes out: not one that belongs to a single
// HTTP/1.1 connection (the server frames the answer itself), nor one whose name or
// value holds CR, LF or NUL (which would split the answer).
bool may_send_header(const Headers::Entry& header);

// The declared length of a streamed answer, when the handler set a valid one.
std::optional<std::uint64_t> declared_content_length(const Headers& headers);

struct PulledChunk {
  std::string bytes;
};
struct PulledEnd {};
struct PulledFailure {
  std::string reason;
};
struct ClientLeft {};
using Pulled = std::variant<PulledChunk, PulledEnd, PulledFailure, ClientLeft>;

// Never completes; ends only by cancellation (the loser's side of an `a || b` race).
boost::asio::awaitable<void> wait_forever();

// The next piece of a streamed body when it is at hand without waiting (as pull_chunk would
// give it, empty chunks skipped); nothing when a pull must wait.
std::optional<Pulled> pull_ready(BodyStream& stream);

// What pull_chunk gives when it needs no wait: ClientLeft once `client_gone` is set, else
// pull_ready's piece; nothing when the pull must wait. Calling it first spares a pull that
// would not wait its coroutine.
std::optional<Pulled> pull_at_once(BodyStream& stream, const OneShotEvent& client_gone);

// The next piece of a streamed body. The engine that sets `client_gone` also emits a
// terminal cancellation on the signal behind `cut`, which cancels a pull in progress (a
// race against the event per chunk would cost two tasks and an exception each): a stream
// that can interrupt its pull is pulled in place and interrupted through `cut`, any other
// in a task of its own that gets the cancellation. Empty chunks are skipped. An exception
// from the stream counts as a failure.
boost::asio::awaitable<Pulled> pull_chunk(BodyStream& stream, const OneShotEvent& client_gone,
                                          boost::asio::cancellation_slot cut);

}  // namespace tesmari::net
