#pragma once
// The inference proxy: the handler of "/v1/{*rest}" for every method. It gates on the
// daemon's up/down switch, reads the body, has the named model loaded, queues the
// request behind the model's parallel slots, rewrites the body for the recipe, forwards
// it to the back-end and streams the answer back.

#include <cstddef>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/shared_state.hpp"
#include "net/request.hpp"
#include "net/response.hpp"

namespace tesmari::daemon::proxy {

// The largest request body the proxy reads (256 MiB).
inline constexpr std::size_t kMaxProxyBodyBytes = 268435456;

inline constexpr std::string_view kProxyDownMessage =
    "tesmari is down; run `tesmari up` to enable model auto-loading";
inline constexpr std::string_view kTooManyBodiesMessage =
    "tesmari is holding too many request bodies; try again shortly";

// The answer to a JSON body that nests deeper than the proxy reads (kMaxBodyJsonDepth).
inline constexpr std::string_view kBodyTooDeepMessage =
    "Failed to parse the request body as JSON: nesting limit exceeded (arrays and objects "
    "nested more than 128 levels deep)";

// Answers one proxied request. With auto-load off: 503 {"error": kProxyDownMessage},
// the body unread. Otherwise: 400 {"error": ...} for a malformed body; 503
// {"error": kTooManyBodiesMessage} when the daemon's body budget gave the body no room
// in time; 413 for a body over kMaxProxyBodyBytes; 408 for a body that came too slowly;
// 400 {"error": ...} for another failed read; 400 {"error": kBodyTooDeepMessage} for a JSON body that nests too deep, whatever model
// it names (a body that is not JSON at all goes to the first loaded model); 503 when the
// model cannot be loaded, none is named and none is loaded, or it left before the
// request got its slot; 502 when the back-end cannot be reached; else the back-end's
// answer, streamed. POST, PUT and PATCH requests queue (first come, first
// served) for one of the model's slots and hold it until their answer has ended; a
// client that goes away gives up its place or slot at once and ends the back-end
// request. A 400 from the back-end is answered by one resend with older images and
// videos pruned when the recipe limits them. Safe to call concurrently.
boost::asio::awaitable<net::Response> proxy_request(server::SharedState shared,
                                                    net::Request& request);

}  // namespace tesmari::daemon::proxy
