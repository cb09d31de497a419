/*
 * Runs requests through a router wrapped by permissive_cors and checks the headers that come out.
 * Each test builds the wrapped service around one POST route, sends requests through a coroutine
 * run to its end, and inspects the finished response. A flag set by the route's handler tells
 * whether a request got past the wrapper.
 */
#include "net/cors.hpp"

#include <gtest/gtest.h>

#include "net/router.hpp"
#include "support/net_testing.hpp"

namespace tesmari::net {
namespace {

namespace asio = boost::asio;

constexpr const char* kVary =
    "origin, access-control-request-method, access-control-request-headers";

Response answer(const Handler& service, const char* method, const char* target) {
  return test_support::run_on_this_thread([&]() -> asio::awaitable<Response> {
    // Built inside the coroutine because it needs the running executor; it lives in the coroutine
    // frame until the service has answered.
    Request request =
        test_support::make_request(co_await asio::this_coro::executor, method, target);
    co_return co_await service(request);
  });
}

// The handler keeps the raw pointer, so the bool must outlive the returned service.
Handler service_with_a_route(bool* called) {
  Router router;
  router.route("POST", "/api/load", [called](Request&) -> asio::awaitable<Response> {
    *called = true;
    Response response = text_response(201, "made");
    // This value and the vary below conflict with the wrapper's own, while x-own must survive.
    response.headers.append("Access-Control-Allow-Origin", "https://example.org");
    response.headers.append("vary", "accept");
    response.headers.append("x-own", "kept");
    co_return response;
  });
  return permissive_cors(router);
}

TEST(Cors, AnswersEveryOptionsRequestItself) {
  bool called = false;
  const Handler service = service_with_a_route(&called);
  // One path has only a POST route and /nowhere has none, so a 200 cannot come from routing.
  for (const char* target : {"/api/load", "/v1/chat/completions", "/nowhere"}) {
    const Response response = answer(service, "OPTIONS", target);
    EXPECT_EQ(response.status, 200) << target;
    EXPECT_EQ(test_support::body_text(response), "") << target;
    EXPECT_EQ(response.headers.get("access-control-allow-origin"), "*");
    EXPECT_EQ(response.headers.get("access-control-allow-methods"), "*");
    EXPECT_EQ(response.headers.get("access-control-allow-headers"), "*");
    EXPECT_EQ(response.headers.get("vary"), kVary);
    EXPECT_FALSE(response.headers.contains("access-control-allow-credentials"));
    EXPECT_FALSE(response.headers.contains("access-control-max-age"));
  }
  EXPECT_FALSE(called);
}

TEST(Cors, MarksEveryOtherAnswerReplacingTheHandlersValues) {
  bool called = false;
  const Handler service = service_with_a_route(&called);
  const Response made = answer(service, "POST", "/api/load");
  EXPECT_TRUE(called);
  EXPECT_EQ(made.status, 201);
  // Comparing the whole list also catches a handler's value left beside the new one.
  EXPECT_EQ(made.headers.get_all("access-control-allow-origin"),
            std::vector<std::string_view>{"*"});
  EXPECT_EQ(made.headers.get_all("vary"), std::vector<std::string_view>{kVary});
  EXPECT_EQ(made.headers.get("access-control-expose-headers"), "*");
  EXPECT_EQ(made.headers.get("x-own"), "kept");
  EXPECT_FALSE(made.headers.contains("access-control-allow-methods"));

  // The router refuses these itself: /api/load has no GET (405), /nope no route (404).
  for (const auto& [method, status] : {std::pair{"GET", 405}, std::pair{"GET", 404}}) {
    const Response refused = answer(service, method, status == 405 ? "/api/load" : "/nope");
    EXPECT_EQ(refused.status, status);
    EXPECT_EQ(refused.headers.get("access-control-allow-origin"), "*");
    EXPECT_EQ(refused.headers.get("access-control-expose-headers"), "*");
    EXPECT_EQ(refused.headers.get("vary"), kVary);
  }
}

}  // namespace
}  // namespace tesmari::net
