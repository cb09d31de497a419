#include "net/router.hpp"

#include <gtest/gtest.h>

#include "support/net_testing.hpp"

namespace tesmari::net {
namespace {

namespace asio = boost::asio;

// A handler that answers `label`, followed by the captures and the method where asked.
Handler answering(std::string label) {
  return [label](Request& request) -> asio::awaitable<Response> {
    std::string text = label;
    for (const char* name : {"model_id", "rest"}) {
      if (auto value = request.path_param(name)) text += ":" + std::string(*value);
    }
    co_return text_response(200, text + " " + std::string(request.method()));
  };
}

Router daemon_like_router() {
  Router router;
  router.route("GET", "/health", answering("health"));
  router.route("POST", "/api/load", answering("load"));
  router.route("GET", "/api/debug", answering("debug"));
  router.route("POST", "/api/debug", answering("debug"));
  router.route("POST", "/", answering("root"));
  router.route("GET", "/v1", answering("v1"));
  router.route("GET", "/v1/models", answering("models"));
  router.route("GET", "/v1/models/{model_id}", answering("model"));
  router.route_any("/v1/{*rest}", answering("proxy"));
  return router;
}

struct RouteCase {
  const char* method;
  const char* target;
  int status;
  const char* body;   // "" for an empty body
  const char* allow;  // nullptr: no allow header
};

class RouterTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouterTest, Routes) {
  const RouteCase& c = GetParam();
  const Router router = daemon_like_router();
  const Response response = test_support::run_on_this_thread([&]() -> asio::awaitable<Response> {
    Request request =
        test_support::make_request(co_await asio::this_coro::executor, c.method, c.target);
    co_return co_await router(request);
  });
  EXPECT_EQ(response.status, c.status);
  EXPECT_EQ(test_support::body_text(response), c.body);
  const auto allow = response.headers.get("allow");
  if (c.allow) {
    EXPECT_EQ(allow.value_or("(none)"), c.allow);
  } else {
    EXPECT_FALSE(allow.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RouterTest,
    ::testing::Values(
        RouteCase{"GET", "/health", 200, "health GET", nullptr},
        // A GET route answers HEAD (the server drops the body).
        RouteCase{"HEAD", "/health", 200, "health HEAD", nullptr},
        RouteCase{"GET", "http://localhost:9/health", 200, "health GET", nullptr},
        // Known path, other method: 405 with allow, never another route.
        RouteCase{"POST", "/health", 405, "", "GET,HEAD"},
        RouteCase{"DELETE", "/api/debug", 405, "", "GET,HEAD,POST"},
        RouteCase{"GET", "/api/load", 405, "", "POST"}, RouteCase{"GET", "/", 405, "", "POST"},
        RouteCase{"POST", "/v1/models", 405, "", "GET,HEAD"},
        // Literals win over captures, captures over the catch-all.
        RouteCase{"GET", "/v1", 200, "v1 GET", nullptr},
        RouteCase{"GET", "/v1/models", 200, "models GET", nullptr},
        RouteCase{"GET", "/v1/models/qwen", 200, "model:qwen GET", nullptr},
        RouteCase{"GET", "/v1/models/org%2Fname%20x", 200, "model:org/name x GET", nullptr},
        RouteCase{"GET", "/v1/models/", 200, "proxy:models/ GET", nullptr},
        RouteCase{"GET", "/v1/models/a/b", 200, "proxy:models/a/b GET", nullptr},
        RouteCase{"POST", "/v1/chat/completions?stream=true", 200, "proxy:chat/completions POST",
                  nullptr},
        RouteCase{"PROPFIND", "/v1/files", 200, "proxy:files PROPFIND", nullptr},
        RouteCase{"GET", "/v1/files/%FF", 200, "proxy:files/\xFF GET", nullptr},
        // A capture must decode to UTF-8.
        RouteCase{"GET", "/v1/models/%FF", 400, "Invalid URL: Invalid UTF-8 in `model_id`",
                  nullptr},
        // No match: 404 with an empty body; the catch-all needs a non-empty rest.
        RouteCase{"GET", "/v1/", 404, "", nullptr}, RouteCase{"GET", "/nope", 404, "", nullptr},
        RouteCase{"GET", "/health/", 404, "", nullptr},
        // A literal matches a whole segment, never a prefix of one.
        RouteCase{"GET", "/healthz", 404, "", nullptr},
        RouteCase{"GET", "/v1models", 404, "", nullptr},
        RouteCase{"GET", "/v1//models", 200, "proxy:/models GET", nullptr},
        RouteCase{"OPTIONS", "/api/load", 405, "", "POST"}));

// Patterns that open with a capture yield to any pattern whose first segment is the
// path's literal, however specific the rest; among themselves the literals win again.
TEST(RouteSpecificity, PatternsOpeningWithACaptureYieldToALiteralFirstSegment) {
  Router router;
  router.route("GET", "/{model_id}/edit", answering("edit"));
  router.route("GET", "/{model_id}", answering("page"));
  router.route("GET", "/{model_id}/{rest}", answering("page-sub"));
  router.route("GET", "/docs/{*rest}", answering("docs"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/docs/edit", "docs:edit GET"},
      {"/docs", "page:docs GET"},
      {"/guide", "page:guide GET"},
      {"/guide/edit", "edit:guide GET"},
      {"/guide/intro", "page-sub:guide:intro GET"}};
  for (const auto& [target, body] : cases) {
    const Response response = test_support::run_on_this_thread([&]() -> asio::awaitable<Response> {
      Request request =
          test_support::make_request(co_await asio::this_coro::executor, "GET", target);
      co_return co_await router(request);
    });
    EXPECT_EQ(test_support::body_text(response), body) << target;
  }
}

TEST(RouteOptionsTest, TheHeadCheckAndTheBodyLimitApplyBeforeTheHandler) {
  Router router;
  RouteOptions options;
  options.body_limit = 4;
  options.head_check = [](const Request& request) -> std::optional<Response> {
    if (request.headers().contains("x-refuse")) return text_response(401, "refused");
    return std::nullopt;
  };
  router.route(
      "POST", "/",
      [](Request& request) -> asio::awaitable<Response> {
        auto body = co_await request.read_body();
        co_return text_response(200,
                                body ? *body : "limit " + std::to_string(request.body_limit()));
      },
      options);
  router.route("POST", "/plain", [](Request& request) -> asio::awaitable<Response> {
    co_return text_response(200, std::to_string(request.body_limit()));
  });

  struct Case {
    const char* target;
    bool refuse;
    const char* body;
    int status;
    const char* answer;
    int reads;  // reads of the body
  };
  for (const Case& c :
       {Case{"/", false, "abcd", 200, "abcd", 2}, Case{"/", false, "abcde", 200, "limit 4", 0},
        Case{"/", true, "abcd", 401, "refused", 0},
        Case{"/plain", true, "abcd", 200, "2097152", 0}}) {
    int reads = 0;
    const Response response = test_support::run_on_this_thread([&]() -> asio::awaitable<Response> {
      RequestHead head;
      head.method = "POST";
      head.target = c.target;
      if (c.refuse) head.headers.append("x-refuse", "1");
      Request request(std::move(head), test_support::string_body(c.body, &reads),
                      OneShotEvent(co_await asio::this_coro::executor));
      co_return co_await router(request);
    });
    EXPECT_EQ(response.status, c.status) << c.target << " " << c.body;
    EXPECT_EQ(test_support::body_text(response), c.answer) << c.target << " " << c.body;
    EXPECT_EQ(reads, c.reads) << c.target << " " << c.body;
  }
}

TEST(RouterDeathTest, RefusesMalformedPatterns) {
  Router router;
  EXPECT_DEATH(router.route("GET", "/v1/{*rest}/more", answering("x")), "last segment");
  EXPECT_DEATH(router.route("GET", "/v1/x{id}", answering("x")), "braces");
  router.route("GET", "/twice", answering("x"));
  EXPECT_DEATH(router.route("GET", "/twice", answering("x")), "twice");
}

}  // namespace
}  // namespace tesmari::net
