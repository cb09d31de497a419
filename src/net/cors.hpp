#pragma once
// The permissive CORS layer: any origin, any method, any request header, every response
// header exposed; no credentials, no private-network access, no max age.
//
// Every OPTIONS request is a preflight that the layer answers itself (200, empty body,
// allow-origin, allow-methods and allow-headers "*", and "vary"); the inner handler is
// not called. Every other answer, whatever its status and streamed or not, gets
// allow-origin "*", expose-headers "*" and "vary", replacing headers of the same names.

#include "net/handler.hpp"

namespace tesmari::net {

Handler permissive_cors(Handler inner);

}  // namespace tesmari::net
