/*
 * Keeps a table of path routes and answers requests from it. Registering parses a pattern into
 * segments and files its route in a list sorted from most to least specific, so a lookup can stop
 * at the first match. A request then goes through path, method, captures and head check in that
 * order, and each step can end it with an answer of its own. The route lists hold plain pointers
 * to routes that routes_ owns.
 */
#include "net/router.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "net/percent_decode.hpp"
#include "util/utf8.hpp"

namespace tesmari::net {

namespace {

// Ordered from the most to the least specific.
enum class SegmentKind { Literal, Capture, Rest };

struct Segment {
  SegmentKind kind;
  std::string text;  // the literal, or the capture's name
};

struct MethodHandler {
  std::string method;
  Handler handler;
  RouteOptions options;
};

// An answer the router gives itself, as the awaitable a handler returns.
boost::asio::awaitable<Response> answered(Response response) {
  // The response is a by-value parameter, so it lives in the coroutine's frame until the awaitable
  // is run; a reference could dangle by then.
  co_return std::move(response);
}

// A route table is fixed in the code: a bad one is a programming error.
[[noreturn]] void bad_registration(std::string_view pattern, std::string_view why) {
  fmt::print(stderr, "invalid route \"{}\": {}\n", pattern, why);
  std::abort();
}

// Splits at each slash, keeping empty segments: "/v1/{id}" gives the literal "v1" and the capture
// "id", "/" gives one empty literal, and "/a/" ends in an empty literal, so it differs from "/a".
// The result therefore has at least one segment, which path_route relies on.
std::vector<Segment> parse_pattern(std::string_view pattern) {
  if (pattern.empty() || pattern.front() != '/') bad_registration(pattern, "must start with /");
  std::vector<Segment> segments;
  std::string_view rest = pattern.substr(1);
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view text = rest.substr(0, slash);
    // Tested when a further segment turns up, so even "/{*rest}/" is refused for its empty last
    // segment.
    if (!segments.empty() && segments.back().kind == SegmentKind::Rest) {
      bad_registration(pattern, "{*name} must be the last segment");
    }
    if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
      std::string_view name = text.substr(1, text.size() - 2);
      const bool is_rest = name.starts_with('*');
      if (is_rest) name.remove_prefix(1);
      // Refuses "{}" and "{*}", and also "{a}{b}", whose name would come out as "a}{b".
      if (name.empty() || name.find_first_of("{}*") != std::string_view::npos) {
        bad_registration(pattern, "malformed capture");
      }
      segments.push_back({is_rest ? SegmentKind::Rest : SegmentKind::Capture, std::string(name)});
    } else if (text.find_first_of("{}") != std::string_view::npos) {
      bad_registration(pattern, "braces outside a whole-segment capture");
    } else {
      segments.push_back({SegmentKind::Literal, std::string(text)});
    }
    // Without this exit, npos + 1 would wrap to 0 and the last segment would be parsed again.
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return segments;
}

// Whether `pattern` matches `path`; `on_capture(segment, raw)` is called for each capture
// on the way (also when a later segment then fails to match).
template <typename OnCapture>
bool match(const std::vector<Segment>& pattern, std::string_view path, OnCapture&& on_capture) {
  if (path.empty() || path.front() != '/') return false;
  std::size_t start = 1;  // where the path's next segment starts
  // Tells a path that has ended from one that ends in a slash: after "a", "/a" has no segment left
  // while "/a/" still has an empty one. In that case start equals the path's size and substr gives
  // an empty view.
  bool segments_left = true;
  for (const Segment& segment : pattern) {
    if (!segments_left) return false;
    const std::string_view rest = path.substr(start);
    if (segment.kind == SegmentKind::Rest) {
      if (rest.empty()) return false;
      on_capture(segment, rest);
      return true;
    }
    // A literal is compared in place; only a capture looks for the end of its segment.
    std::size_t length = 0;
    if (segment.kind == SegmentKind::Literal) {
      length = segment.text.size();
      // The literal must end where the path's segment ends: "models" is a prefix of "modelsx" but
      // is refused because an "x" follows it.
      if (!rest.starts_with(segment.text) || (length < rest.size() && rest[length] != '/')) {
        return false;
      }
    } else {
      // With no further slash, find gives npos, and min turns that into the rest's size.
      length = std::min(rest.find('/'), rest.size());
      if (length == 0) return false;
      on_capture(segment, rest.substr(0, length));
    }
    if (length == rest.size()) {
      segments_left = false;
    } else {
      start += length + 1;
    }
  }
  return !segments_left;
}

// The first segment of `path` (after its leading '/').
std::string_view first_segment(std::string_view path) {
  // substr(1) on an empty view would throw.
  if (path.empty()) return path;
  const std::string_view rest = path.substr(1);
  return rest.substr(0, rest.find('/'));
}

// Compares segment kinds from the left and ignores their texts, so "/v1/{a}" and "/v1/{b}" count
// as equal.
bool more_specific(const std::vector<Segment>& a, const std::vector<Segment>& b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](const Segment& x, const Segment& y) { return x.kind < y.kind; });
}

}  // namespace

struct Router::PathRoute {
  std::string pattern;
  std::vector<Segment> segments;
  std::vector<MethodHandler> methods;  // in registration order
  MethodHandler any;                   // with an empty handler when the route has none

  const MethodHandler* handler_for(std::string_view method) const {
    for (const MethodHandler& m : methods) {
      if (m.method == method) return &m;
    }
    // Reached after the loop, so a HEAD handler registered by itself comes before GET's. The inner
    // call looks for "GET" and so cannot recurse again; without a GET it falls back to `any`.
    if (method == "HEAD") return handler_for("GET");
    return any.handler ? &any : nullptr;
  }

  // "GET,HEAD,POST": the registered methods, HEAD right after GET.
  std::string allow() const {
    const bool has_get = std::any_of(methods.begin(), methods.end(),
                                     [](const MethodHandler& m) { return m.method == "GET"; });
    std::string text;
    for (const MethodHandler& m : methods) {
      // GET adds HEAD itself, so listing it here would name it twice: POST, HEAD and GET
      // registered in that order give "POST,GET,HEAD".
      if (has_get && m.method == "HEAD") continue;
      if (!text.empty()) text += ',';
      text += m.method;
      if (m.method == "GET") text += ",HEAD";
    }
    return text;
  }
};

// Finds the route with exactly this pattern text or creates it, so that several methods share one
// route. Patterns that differ just in a capture's name become separate routes.
Router::PathRoute& Router::path_route(std::string_view pattern) {
  for (const auto& route : routes_) {
    if (route->pattern == pattern) return *route;
  }
  // Each route has its own allocation, so the pointers in the sorted lists stay valid when routes_
  // grows.
  auto route = std::make_shared<PathRoute>();
  route->pattern = std::string(pattern);
  route->segments = parse_pattern(pattern);
  routes_.push_back(route);
  // A literal first segment is more specific than any capture there, so the two kinds of
  // route never compete.
  std::vector<const PathRoute*>* peers = &opening_with_capture_;
  const Segment& first = route->segments.front();
  if (first.kind == SegmentKind::Literal) {
    auto group = std::find_if(by_first_literal_.begin(), by_first_literal_.end(),
                              [&](const FirstLiteral& g) { return g.literal == first.text; });
    if (group == by_first_literal_.end()) {
      group = by_first_literal_.insert(group, FirstLiteral{first.text, {}});
    }
    peers = &group->routes;
  }
  // upper_bound places the route after those of equal rank, which keeps registration order among
  // them.
  const auto place = std::upper_bound(peers->begin(), peers->end(), route.get(),
                                      [](const PathRoute* a, const PathRoute* b) {
                                        return more_specific(a->segments, b->segments);
                                      });
  peers->insert(place, route.get());
  return *route;
}

// Searches the group of the path's first segment, then the routes that open with a capture. With
// "/v1/models" and "/{*rest}" registered, "/v1/x" finds no match in the "v1" group and goes on to
// "/{*rest}".
const Router::PathRoute* Router::best_route(std::string_view path) const {
  const auto matches = [path](const PathRoute* route) {
    return match(route->segments, path, [](const Segment&, std::string_view) {});
  };
  const std::string_view first = first_segment(path);
  for (const FirstLiteral& group : by_first_literal_) {
    if (group.literal != first) continue;
    const auto found = std::find_if(group.routes.begin(), group.routes.end(), matches);
    if (found != group.routes.end()) return *found;
    // A literal has a single group, so there is no other to look at.
    break;
  }
  const auto found =
      std::find_if(opening_with_capture_.begin(), opening_with_capture_.end(), matches);
  return found == opening_with_capture_.end() ? nullptr : *found;
}

void Router::route(std::string_view method, std::string_view pattern, Handler handler,
                   RouteOptions options) {
  PathRoute& route = path_route(pattern);
  const bool taken = std::any_of(route.methods.begin(), route.methods.end(),
                                 [&](const MethodHandler& m) { return m.method == method; });
  // A pattern has either handlers by method or one for every method, never both; route_any checks
  // the same from its side.
  if (taken || route.any.handler) bad_registration(pattern, "method registered twice");
  route.methods.push_back({std::string(method), std::move(handler), std::move(options)});
}

void Router::route_any(std::string_view pattern, Handler handler) {
  PathRoute& route = path_route(pattern);
  if (!route.methods.empty() || route.any.handler) {
    bad_registration(pattern, "method registered twice");
  }
  // The options keep their defaults here: kDefaultBodyLimit and no head check.
  route.any.handler = std::move(handler);
}

// A plain function, not a coroutine: routing, decoding and the head check run during the call,
// before the caller awaits the result.
boost::asio::awaitable<Response> Router::operator()(Request& request) const {
  const std::string_view path = request.path();
  const PathRoute* best = best_route(path);
  if (!best) {
    Response missing = empty_response(404);
    return answered(std::move(missing));
  }

  const MethodHandler* handler = best->handler_for(request.method());
  if (!handler) {
    Response refusal = empty_response(405);
    refusal.headers.append("allow", best->allow());
    return answered(std::move(refusal));
  }

  std::vector<std::pair<std::string, std::string>> params;
  const Segment* bad_capture = nullptr;
  // Walks the chosen route a second time, now to collect captures, so the search spends nothing on
  // decoding. The result can be ignored because best_route has already matched this same path.
  match(best->segments, path, [&](const Segment& segment, std::string_view raw) {
    std::string value =
        raw.find('%') == std::string_view::npos ? std::string(raw) : percent_decode(raw);
    // Remembers the first bad capture, which the 400 answer names; a "{*name}" capture is exempt.
    if (segment.kind == SegmentKind::Capture && !bad_capture && !util::is_valid_utf8(value)) {
      bad_capture = &segment;
    }
    params.emplace_back(segment.text, std::move(value));
  });
  if (bad_capture) {
    Response invalid =
        text_response(400, "Invalid URL: Invalid UTF-8 in `" + bad_capture->text + "`");
    return answered(std::move(invalid));
  }
  // Both are set before the head check, so the check can already read the path parameters and the
  // body limit.
  request.set_path_params(std::move(params));
  request.set_body_limit(handler->options.body_limit);
  if (handler->options.head_check) {
    if (std::optional<Response> refusal = handler->options.head_check(request)) {
      return answered(std::move(*refusal));
    }
  }
  // The handler's own awaitable: no coroutine of the router's between it and the caller.
  return handler->handler(request);
}

}  // namespace tesmari::net
