#pragma once
// POST "/": the agent endpoint's JSON-RPC 2.0 requests. The route's options check the
// bearer token on the head (a refusal is a 401, the body unread) and bound the body at
// 2 MiB; the handler reads and parses the body, dispatches on the method and answers 200
// with the JSON-RPC response, errors included. Batches are not supported (an array is a
// request without a method). Nothing is logged.
//
//   methods                                       operation
//   message/send, SendMessage, tasks/send         message_send
//   tasks/get, GetTask, tasks/cancel, CancelTask  get_task
//   tasks/list, ListTasks                         list_tasks_method
//   message/stream, SendStreamingMessage          -32601 "streaming not supported (…)"
//   anything else                                 -32601 "method not found: {method}"
//
// A body that cannot be read, or is longer than the limit, is -32700 "malformed request
// body"; one that is not JSON is -32700 "parse error: {reader's message}"; both with id
// null. A body left unread because the daemon holds too many request bodies (its body
// budget gave it no room in time) is the server error kServerBusy kDaemonBusyMessage,
// with id null and HTTP status 503, as every busy refusal of the daemon: the client may
// send it again shortly.

#include <cstddef>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/shared_state.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "net/router.hpp"
#include "util/async/async_semaphore.hpp"

namespace tesmari::daemon::a2a {

inline constexpr std::size_t kJsonRpcBodyLimit = 2 * 1024 * 1024;
inline constexpr std::string_view kDaemonBusyMessage =
    "server busy: tesmari is holding too many request bodies; try again shortly";

// The options to register the endpoint with: the body limit and the bearer check.
net::RouteOptions jsonrpc_route_options();

// `send_slots` bounds the message sends that run at once (message_send.hpp).
boost::asio::awaitable<net::Response> handle_jsonrpc(server::SharedState shared,
                                                     util::async::AsyncSemaphore& send_slots,
                                                     net::Request& request);

}  // namespace tesmari::daemon::a2a
