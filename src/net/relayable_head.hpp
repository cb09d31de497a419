#pragma once
// Which answer heads of a back-end a proxy may pass on to its clients. A head that HTTP
// forbids a server to send, or that a client cannot take, is refused whole rather than
// mended: a back-end that sends one is broken, and the bytes after it cannot be trusted
// to mean what its head says.

#include <optional>
#include <string>

#include "net/http_message.hpp"

namespace tesmari::net {

// What makes `head`, the final answer head of a back-end as the upstream client reads it
// (interim 1xx heads skipped), one that no client may be given, in words for a log line;
// nothing when it may be passed on. Refused are:
// - 101 Switching Protocols: the upstream client never asks for an upgrade (a proxied
//   request loses its Upgrade and Connection headers) and cannot carry an upgraded
//   connection, so the switch was asked for by no one.
// - a status outside 100 to 599, which neither HTTP/1.1 nor HTTP/2 defines.
// - a 204 No Content that frames a body: a Content-Length other than 0, or a
//   Transfer-Encoding (HTTP forbids both; an HTTP/2 client takes a non-zero length as a
//   protocol error). A length of 0 is sent by many servers and every client accepts it.
// A 304 Not Modified may carry both, for the representation a plain GET would get, and
// passes; so does any other status with any framing.
std::optional<std::string> why_not_relayable(const HttpResponseHead& head);

}  // namespace tesmari::net
