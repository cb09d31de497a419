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

// A route table is fixed in the code: a bad one is a programming error.
[[noreturn]] void bad_registration(std::string_view pattern, std::string_view why) {
  fmt::print(stderr, "invalid route \"{}\": {}\n", pattern, why);
  std::abort();
}

std::vector<Segment> parse_pattern(std::string_view pattern) {
  if (pattern.empty() || pattern.front() != '/') bad_registration(pattern, "must start with /");
  std::vector<Segment> segments;
  std::string_view rest = pattern.substr(1);
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view text = rest.substr(0, slash);
    if (!segments.empty() && segments.back().kind == SegmentKind::Rest) {
      bad_registration(pattern, "{*name} must be the last segment");
    }
    if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
      std::string_view name = text.substr(1, text.size() - 2);
      const bool is_rest = name.starts_with('*');
      if (is_rest) name.remove_prefix(1);
      if (name.empty() || name.find_first_of("{}*") != std::string_view::npos) {
        bad_registration(pattern, "malformed capture");
      }
      segments.push_back({is_rest ? SegmentKind::Rest : SegmentKind::Capture, std::string(name)});
    } else if (text.find_first_of("{}") != std::string_view::npos) {
      bad_registration(pattern, "braces outside a whole-segment capture");
    } else {
      segments.push_back({SegmentKind::Literal, std::string(text)});
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return segments;
}

struct PathSegment {
  std::string_view text;
  std::size_t offset;  // where it starts in the path
};

std::vector<PathSegment> split_path(std::string_view path) {
  std::vector<PathSegment> segments;
  if (path.empty() || path.front() != '/') return segments;
  std::size_t start = 1;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    segments.push_back({path.substr(start, slash - std::min(slash, start)), start});
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

struct Capture {
  const Segment* segment;
  std::string_view raw;
};

// The raw captures when `pattern` matches the path, else nothing.
std::optional<std::vector<Capture>> match(const std::vector<Segment>& pattern,
                                          std::string_view path,
                                          const std::vector<PathSegment>& parts) {
  std::vector<Capture> captures;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const Segment& segment = pattern[i];
    if (segment.kind == SegmentKind::Rest) {
      if (i >= parts.size()) return std::nullopt;
      const std::string_view rest = path.substr(parts[i].offset);
      if (rest.empty()) return std::nullopt;
      captures.push_back({&segment, rest});
      return captures;
    }
    if (i >= parts.size()) return std::nullopt;
    const std::string_view text = parts[i].text;
    if (segment.kind == SegmentKind::Literal ? text != segment.text : text.empty()) {
      return std::nullopt;
    }
    if (segment.kind == SegmentKind::Capture) captures.push_back({&segment, text});
  }
  if (pattern.size() != parts.size()) return std::nullopt;
  return captures;
}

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
    if (method == "HEAD") return handler_for("GET");
    return any.handler ? &any : nullptr;
  }

  // "GET,HEAD,POST": the registered methods, HEAD right after GET.
  std::string allow() const {
    const bool has_get = std::any_of(methods.begin(), methods.end(),
                                     [](const MethodHandler& m) { return m.method == "GET"; });
    std::string text;
    for (const MethodHandler& m : methods) {
      if (has_get && m.method == "HEAD") continue;
      if (!text.empty()) text += ',';
      text += m.method;
      if (m.method == "GET") text += ",HEAD";
    }
    return text;
  }
};

Router::PathRoute& Router::path_route(std::string_view pattern) {
  for (const auto& route : routes_) {
    if (route->pattern == pattern) return *route;
  }
  auto route = std::make_shared<PathRoute>();
  route->pattern = std::string(pattern);
  route->segments = parse_pattern(pattern);
  routes_.push_back(route);
  return *route;
}

void Router::route(std::string_view method, std::string_view pattern, Handler handler,
                   RouteOptions options) {
  PathRoute& route = path_route(pattern);
  const bool taken = std::any_of(route.methods.begin(), route.methods.end(),
                                 [&](const MethodHandler& m) { return m.method == method; });
  if (taken || route.any.handler) bad_registration(pattern, "method registered twice");
  route.methods.push_back({std::string(method), std::move(handler), std::move(options)});
}

void Router::route_any(std::string_view pattern, Handler handler) {
  PathRoute& route = path_route(pattern);
  if (!route.methods.empty() || route.any.handler) {
    bad_registration(pattern, "method registered twice");
  }
  route.any.handler = std::move(handler);
}

boost::asio::awaitable<Response> Router::operator()(Request& request) const {
  const std::string_view path = request.path();
  const std::vector<PathSegment> parts = split_path(path);
  const PathRoute* best = nullptr;
  std::vector<Capture> captures;
  for (const auto& route : routes_) {
    auto matched = match(route->segments, path, parts);
    if (matched && (!best || more_specific(route->segments, best->segments))) {
      best = route.get();
      captures = std::move(*matched);
    }
  }
  if (!best) co_return empty_response(404);

  const MethodHandler* handler = best->handler_for(request.method());
  if (!handler) {
    Response refusal = empty_response(405);
    refusal.headers.append("allow", best->allow());
    co_return refusal;
  }

  std::vector<std::pair<std::string, std::string>> params;
  for (const Capture& capture : captures) {
    std::string value = percent_decode(capture.raw);
    if (capture.segment->kind == SegmentKind::Capture && !util::is_valid_utf8(value)) {
      co_return text_response(400, "Invalid URL: Invalid UTF-8 in `" + capture.segment->text + "`");
    }
    params.emplace_back(capture.segment->text, std::move(value));
  }
  request.set_path_params(std::move(params));
  request.set_body_limit(handler->options.body_limit);
  if (handler->options.head_check) {
    if (std::optional<Response> refusal = handler->options.head_check(request)) {
      co_return std::move(*refusal);
    }
  }
  co_return co_await handler->handler(request);
}

}  // namespace tesmari::net
