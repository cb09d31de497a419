#pragma once
// Picks the handler of a request by path and method.
//
// Patterns are paths made of segments: a literal ("/api/status"), "{name}" capturing one
// whole non-empty segment, and a final "{*name}" capturing the non-empty rest of the
// path. Matching works on the raw (percent-encoded) path; captured values are
// percent-decoded. Where several patterns match, the one whose segments are more
// literal from the left wins ("/v1/models" over "/v1/models/{id}" over "/v1/{*rest}").
//
// The route decides first and the method second: a path whose route lacks the method is
// answered 405 with an empty body and an "allow" header, never handed to another route.
// A GET registration also answers HEAD (the server then sends no body). A path that no
// route matches is answered 404 with an empty body. A "{name}" capture that does not
// decode to UTF-8 is answered 400 "Invalid URL: Invalid UTF-8 in `name`"; a "{*name}"
// capture keeps whatever bytes it decodes to (catch-all routes forward the raw target).
//
// A registration may bring RouteOptions: the body limit that `Request::read_body()` then
// applies, and a check of the request head that runs before the handler and before any
// byte of the body is read (a refusal answers at once; the body stays unread, so an
// HTTP/1.1 client that waits for "100 Continue" never sends it).
//
// Register every route before serving; afterwards the router is only read and is safe
// for concurrent use.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/handler.hpp"

namespace tesmari::net {

struct RouteOptions {
  // The most body bytes Request::read_body() takes on this route.
  std::size_t body_limit = kDefaultBodyLimit;
  // Looks at the head alone; an answer it returns is sent in place of the handler's.
  std::function<std::optional<Response>(const Request&)> head_check;
};

class Router {
 public:
  // Registers `handler` for `method` (compared exactly: "GET", "POST", ...) on
  // `pattern`. A malformed pattern, or a method registered twice on one pattern, is a
  // programming error that ends the process.
  void route(std::string_view method, std::string_view pattern, Handler handler,
             RouteOptions options = {});
  // Registers `handler` for every method on `pattern`.
  void route_any(std::string_view pattern, Handler handler);

  boost::asio::awaitable<Response> operator()(Request& request) const;

 private:
  struct PathRoute;
  PathRoute& path_route(std::string_view pattern);
  // The route that serves `path`, none when no route matches.
  const PathRoute* best_route(std::string_view path) const;

  // The routes whose pattern opens with a literal segment, grouped by that segment.
  struct FirstLiteral {
    std::string literal;
    std::vector<const PathRoute*> routes;
  };

  std::vector<std::shared_ptr<PathRoute>> routes_;
  // Each list from the most to the least specific route (of equals, the one registered
  // first leads), so that the first route that matches is the best.
  std::vector<FirstLiteral> by_first_literal_;
  std::vector<const PathRoute*> opening_with_capture_;
};

}  // namespace tesmari::net
