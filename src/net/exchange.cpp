/*
 * Turns what a handler does into something a protocol engine can send. The service's response
 * passes through checked_answer, and a failure becomes a logged, empty 500; small predicates then
 * decide on the body, the headers and the declared length. For a streamed body, the pull functions
 * reduce chunks, the end, errors and a departed client to one Pulled value. They share
 * pulled_from, whose empty result means that an empty chunk was skipped.
 */
#include "net/exchange.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <tuple>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/hop_by_hop.hpp"
#include "util/log.hpp"

namespace tesmari::net {

namespace {

constexpr std::string_view kExchangeLogTarget = "tesmari::net::server";

}  // namespace

Response failed_answer(const Request& request, std::string_view failure) {
  // The reason goes to the log alone; the client sees just the status.
  log::error(kExchangeLogTarget, "handler of {} {} failed: {}", request.method(), request.target(),
             failure);
  return empty_response(500);
}

Response checked_answer(const Request& request, Response response) {
  if (response.status >= 100 && response.status <= 999) return response;
  return failed_answer(request,
                       "status " + std::to_string(response.status) + " is not an HTTP status");
}

boost::asio::awaitable<Response> call_service(const ServeContext& context, Request& request) {
  try {
    co_return checked_answer(request, co_await (*context.service)(request));
  } catch (const std::exception& e) {
    co_return failed_answer(request, e.what());
  }
}

bool body_allowed(std::string_view method, std::uint16_t status) {
  return method != "HEAD" && status >= 200 && status != 204 && status != 304;
}

bool may_send_header(const Headers::Entry& header) {
  return !header.name.empty() && !is_connection_header(header.name) &&
         !breaks_header_line(header.name) && !breaks_header_line(header.value);
}

std::optional<std::uint64_t> declared_content_length(const Headers& headers) {
  const auto value = headers.get("content-length");
  if (!value) return std::nullopt;
  std::uint64_t length = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
  // The number must fill the whole value: "12, 12", "+5" and an empty value all give nothing, as
  // does a number too large for 64 bits.
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return length;
}

boost::asio::awaitable<void> wait_forever() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                  boost::asio::steady_timer::time_point::max());
  co_await timer.async_wait(boost::asio::use_awaitable);
}

namespace {

// What a pull gave, for the server; nothing for an empty chunk (pull again).
std::optional<Pulled> pulled_from(BodyPull pulled) {
  // The order matters: the outer level tells failure from success, and the inner one, readable
  // only on success, tells a chunk from the end of the body.
  if (!pulled) return PulledFailure{std::move(pulled.error())};
  if (!*pulled) return PulledEnd{};
  if ((*pulled)->empty()) return std::nullopt;
  return PulledChunk{std::move(**pulled)};
}

}  // namespace

std::optional<Pulled> pull_ready(BodyStream& stream) {
  while (auto ready = stream.next_ready()) {
    if (auto pulled = pulled_from(std::move(*ready))) return pulled;
  }
  return std::nullopt;
}

std::optional<Pulled> pull_at_once(BodyStream& stream, const OneShotEvent& client_gone) {
  if (client_gone.is_set()) return ClientLeft{};
  return pull_ready(stream);
}

boost::asio::awaitable<Pulled> pull_chunk(BodyStream& stream, const OneShotEvent& client_gone,
                                          boost::asio::cancellation_slot cut) {
  namespace asio = boost::asio;
  for (;;) {
    // Run again each round, because an empty chunk leads back here. It also looks at the event
    // before a wait starts: a cancellation emitted while no handler is assigned to the slot is
    // lost.
    if (auto at_once = pull_at_once(stream, client_gone)) co_return std::move(*at_once);
    std::exception_ptr failure;
    BodyPull pulled;
    if (stream.can_interrupt_pull()) {
      cut.assign([&stream](asio::cancellation_type) { stream.interrupt_pull(); });
      try {
        pulled = co_await stream.next();
      } catch (...) {
        failure = std::current_exception();
      }
    } else {
      // The exception arrives here as the first tuple element instead of being thrown, so both
      // branches leave their outcome in the same two variables.
      std::tie(failure, pulled) = co_await asio::co_spawn(
          co_await asio::this_coro::executor, stream.next(),
          asio::bind_cancellation_slot(cut, asio::as_tuple(asio::use_awaitable)));
    }
    // The handler assigned above refers to the stream, so it must not stay in the slot once the
    // pull is over. Exceptions are caught before this point so that it is reached after a failed
    // pull too.
    cut.clear();
    // Tested before the outcome, since an interrupted pull may end in an error or still deliver a
    // chunk; either way the client's leaving is what gets reported.
    if (client_gone.is_set()) co_return ClientLeft{};
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        co_return PulledFailure{e.what()};
      } catch (...) {
        co_return PulledFailure{"unknown exception"};
      }
    }
    if (auto result = pulled_from(std::move(pulled))) co_return std::move(*result);
  }
}

}  // namespace tesmari::net
