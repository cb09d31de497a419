#pragma once
// The completion tokens of the server and the upstream client: errors come back as
// values, never as exceptions.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tesmari::net {

// For an operation awaited by itself (`co_await op(..., kAwaitTuple)`): it suspends the
// calling coroutine without a coroutine frame of its own.
inline constexpr auto kAwaitTuple = boost::asio::as_tuple(boost::asio::deferred);
// Where an awaitable is needed: an operand of the `||` and `&&` operators.
inline constexpr auto kUseTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace tesmari::net
