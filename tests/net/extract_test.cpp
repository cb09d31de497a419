#include "net/extract.hpp"

#include <gtest/gtest.h>

#include "support/named_record.hpp"
#include "support/net_testing.hpp"

namespace tesmari::net {
namespace {

namespace asio = boost::asio;

TEST(JsonContentType, AcceptsJsonTypesOnly) {
  for (const char* yes :
       {"application/json", "Application/JSON", "application/json; charset=utf-8",
        "application/vnd.api+json", "application/json-patch+json ; q=1", "application/json;"}) {
    EXPECT_TRUE(is_json_content_type(yes)) << yes;
  }
  for (const char* no : {"", "text/json", "text/plain", "application/jsonx", "application/",
                         "application/json; charset", "application /json", "json",
                         "application/x-www-form-urlencoded"}) {
    EXPECT_FALSE(is_json_content_type(no)) << no;
  }
}

using test_support::Named;

// The extractor's answer: "ok:<name>" or "<status> <text>".
std::string extract(std::optional<std::string> content_type, std::string body) {
  return test_support::run_on_this_thread([&]() -> asio::awaitable<std::string> {
    Headers headers;
    if (content_type) headers.append("Content-Type", *content_type);
    Request request = test_support::make_request(co_await asio::this_coro::executor, "POST", "/x",
                                                 std::move(headers), std::move(body));
    auto named = co_await json_body<Named>(request);
    if (named) co_return "ok:" + named->name;
    co_return std::to_string(named.error().status) + " " + test_support::body_text(named.error());
  });
}

TEST(JsonBody, RefusesInTheFrameworksOrder) {
  EXPECT_EQ(extract("application/json", R"({"name":"n"})"), "ok:n");
  EXPECT_EQ(extract(std::nullopt, R"({"name":"n"})"),
            "415 Expected request with `Content-Type: application/json`");
  EXPECT_EQ(extract("text/plain", R"({"name":"n"})"),
            "415 Expected request with `Content-Type: application/json`");
  EXPECT_EQ(extract("application/json", std::string(kJsonBodyLimit + 1, ' ')),
            "413 Failed to buffer the request body: length limit exceeded");
  EXPECT_EQ(extract("application/json", "{"),
            "400 Failed to parse the request body as JSON: EOF while parsing an object at line 1 "
            "column 1");
  EXPECT_EQ(extract("application/json", "{}"),
            "422 Failed to deserialize the JSON body into the target type: missing field `name` at "
            "line 1 column 2");
  // A body of exactly the limit is read.
  const std::string padded = R"({"name":"n"})" + std::string(kJsonBodyLimit - 12, ' ');
  EXPECT_EQ(extract("application/json", padded), "ok:n");
}

TEST(JsonBody, AnswersTheRefusalAsPlainText) {
  const Response refusal = json_rejection(JsonError{JsonError::Kind::Syntax, "x"});
  EXPECT_EQ(refusal.headers.get("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(query_rejection("missing field `path`").status, 400);
  EXPECT_EQ(test_support::body_text(query_rejection("missing field `path`")),
            "Failed to deserialize query string: missing field `path`");
}

}  // namespace
}  // namespace tesmari::net
