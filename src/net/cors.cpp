/*
 * Wraps a handler in a coroutine that either answers by itself or awaits the handler and then sets
 * the CORS headers on its response, just before passing it on.
 */
#include "net/cors.hpp"

#include <memory>

namespace tesmari::net {

namespace {

constexpr const char* kVary =
    "origin, access-control-request-method, access-control-request-headers";

Response preflight() {
  Response response = empty_response(200);
  response.headers.append("access-control-allow-origin", "*");
  response.headers.append("access-control-allow-methods", "*");
  response.headers.append("access-control-allow-headers", "*");
  response.headers.append("vary", kVary);
  return response;
}

boost::asio::awaitable<Response> answer(std::shared_ptr<const Handler> inner, Request& request) {
  if (request.method() == "OPTIONS") co_return preflight();
  Response response = co_await (*inner)(request);
  response.headers.set("access-control-allow-origin", "*");
  response.headers.set("access-control-expose-headers", "*");
  response.headers.set("vary", kVary);
  co_return response;
}

}  // namespace

Handler permissive_cors(Handler inner) {
  // Each call's coroutine holds its own reference to the inner handler, so a request in progress
  // keeps it alive even if the returned wrapper is destroyed. The request is held by reference
  // only and must outlive the awaitable.
  auto shared = std::make_shared<const Handler>(std::move(inner));
  return [shared](Request& request) { return answer(shared, request); };
}

}  // namespace tesmari::net
