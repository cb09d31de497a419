#pragma once
// "message/send" (also "SendMessage" and "tasks/send"): the text of an agent's message
// goes as one non-streamed chat request through the daemon's own proxy on the loopback
// address, and the outcome is stored as a finished task and returned as {"task": T}.
//
// Read from params.message: "parts" (the string "text" members, joined with "\n",
// untrimmed), "contextId" (a string), "metadata"."model" (a string; else the first loaded
// model's recipe name) and "metadata"."max_tokens" (a non-negative integer, clamped to
// 2^32 - 1; else 2048). The chat request is
//   {"max_tokens":N,"messages":[{"content":TEXT,"role":"user"}],"model":M,"stream":false}
// and the whole exchange has 300 s. A 2xx answer with a string at
// /choices/0/message/content completes the task with that text; a 2xx answer without one
// (or whose body is not JSON) fails it with "invalid upstream response"; any other status
// fails it with "upstream error {status}: {body}" (the body cut to at most 500 bytes on a
// character boundary, then "…"); a transport failure fails it with the client's text.
// Nothing is logged.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "daemon/a2a/json_rpc.hpp"
#include "daemon/server/shared_state.hpp"
#include "util/async/async_semaphore.hpp"

namespace tesmari::daemon::a2a {

// Sends that run at once; further ones wait their turn in arrival order.
inline constexpr std::size_t kConcurrentSends = 8;
inline constexpr std::chrono::seconds kChatLimit{300};
inline constexpr std::uint64_t kDefaultMaxTokens = 2048;
inline constexpr std::size_t kUpstreamErrorBodyBytes = 500;

// The texts of the elements of `parts` that have a string member "text", in order.
std::vector<std::string_view> text_parts(const nlohmann::json& parts);

// "upstream error {status}: {body}" with the body cut as above.
std::string upstream_error_text(unsigned status, std::string_view body);

// Takes a permit of `send_slots` for the exchange (at most kConcurrentSends of them).
// Holds the state's read lock only to read the daemon port and the first loaded model,
// and its write lock only to insert the task; none during the exchange. Errors: -32602
// "missing params.message", "missing params.message.parts", "message has no text parts";
// -32000 when no model is named and none is loaded. A failed exchange is not an error.
boost::asio::awaitable<RpcOutcome> message_send(server::SharedState shared, nlohmann::json params,
                                                util::async::AsyncSemaphore& send_slots);

}  // namespace tesmari::daemon::a2a
