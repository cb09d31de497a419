#pragma once
// Awaits an operation unless an event comes first: "wait for a slot, unless the client
// leaves". Unlike racing `operation || event.wait()`, this spawns one task, not two, and
// throws nothing when the event stays unset.

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/one_shot_event.hpp"

namespace tesmari::net {

namespace unless_set_detail {

template <typename T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> operation) {
  co_return co_await std::move(operation);
}

// The operation as co_spawn can run it: co_spawn makes a value of its result when the
// operation throws, so a result without a default value goes through an optional (one
// coroutine more).
template <typename T>
auto spawnable(boost::asio::awaitable<T> operation) {
  if constexpr (std::is_default_constructible_v<T>) {
    return operation;
  } else {
    return as_optional(std::move(operation));
  }
}

}  // namespace unless_set_detail

// Runs `operation` on the calling coroutine's executor (a single-threaded one) and gives
// its result; when `event` is set first, the operation gets a terminal cancellation and the
// result is nothing, whatever the operation then gives. Nothing at once, without starting
// the operation, when the event is already set. An exception from the operation passes on
// while the event is unset.
template <typename T>
boost::asio::awaitable<std::optional<T>> unless_set(const OneShotEvent& event,
                                                    boost::asio::awaitable<T> operation) {
  namespace asio = boost::asio;
  if (event.is_set()) co_return std::nullopt;
  const auto executor = co_await asio::this_coro::executor;
  const OneShotEvent::Cut cut(event, executor);
  auto [failure, result] = co_await asio::co_spawn(
      executor, unless_set_detail::spawnable(std::move(operation)),
      asio::bind_cancellation_slot(cut.slot(), asio::as_tuple(asio::use_awaitable)));
  if (event.is_set()) co_return std::nullopt;
  if (failure) std::rethrow_exception(failure);
  co_return std::move(result);
}

}  // namespace tesmari::net
