#pragma once
// Helpers for tests of code built on the HTTP server framework: running a coroutine to
// its end, and requests made up in memory.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include "net/handler.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "support/asio_helpers.hpp"
#include "support/patience.hpp"

namespace tesmari::test_support {

// The two protocols the server speaks on one port, for tests that run over each.
enum class Protocol { Http1, Http2 };

// The name of a test's protocol parameter:
//   INSTANTIATE_TEST_SUITE_P(Protocols, Suite, Values(Protocol::Http1, Protocol::Http2),
//                            protocol_name);
inline std::string protocol_name(const ::testing::TestParamInfo<Protocol>& info) {
  return info.param == Protocol::Http1 ? "Http1" : "Http2";
}

// A plain TCP connection to a server on this machine's loopback address, for bytes no
// client would send; from `source`, another loopback address for a client that the server
// takes for a remote peer (127.0.0.2).
boost::asio::ip::tcp::socket connect_to(boost::asio::io_context& io, std::uint16_t port,
                                        std::string_view source = "127.0.0.1");

// Runs the coroutine that `make()` returns on a private io_context, on this thread, and
// returns its result (rethrowing its exception).
template <typename MakeAwaitable>
auto run_on_this_thread(MakeAwaitable make) {
  boost::asio::io_context io;
  return run_awaitable(io, make());
}

// A client on this machine.
inline const net::Peer kLoopbackPeer{.address = "127.0.0.1",
                                     .port = 40000,
                                     .loopback = true,
                                     .connection = 0,
                                     .place = net::PeerPlace::Local};

// A body of `text` that announces its length; each read adds one to `reads` when given.
std::unique_ptr<net::BodySource> string_body(std::string text, int* reads = nullptr);

// A request from `peer` with `body` (none: no body at all) that announces its length.
net::Request make_request(const boost::asio::any_io_executor& executor, std::string method,
                          std::string target, net::Headers headers = {},
                          std::optional<std::string> body = std::nullopt,
                          net::Peer peer = kLoopbackPeer);

// The answer of `service` (a handler, the router or a whole route table) to one request,
// run on this thread. A given body is sent as "application/json" unless `content_type`
// says otherwise.
net::Response call_service(const net::Handler& service, std::string method, std::string target,
                           std::optional<std::string> body = std::nullopt,
                           std::string content_type = "application/json");

// The complete body of an answer (empty for a streamed one).
std::string body_text(const net::Response& response);

// The whole body of an answer, a streamed one pulled to its end; a failed pull ends it
// with "<error: its text>".
boost::asio::awaitable<std::string> pulled_body_text(net::Response& response);

}  // namespace tesmari::test_support
