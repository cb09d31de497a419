#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/scripted_http_server.hpp"
#include "support/test_ports.hpp"

namespace tesmari::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::ScriptedConnection;
using test_support::ScriptedHttpServer;

// Sets environment variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(HttpClient, ReadsTheFinalAnswerAfterInterimHeadsAndRedirects) {
  ScriptedHttpServer server([](ScriptedConnection& connection) -> boost::asio::awaitable<void> {
    if (connection.request().starts_with("GET /old ")) {
      co_await connection.send("HTTP/1.1 302 Found\r\nLocation: /new\r\nContent-Length: 0\r\n\r\n");
    } else {
      co_await connection.send(
          "HTTP/1.1 100 Continue\r\n\r\n"
          "HTTP/1.1 404 Gone Fishing\r\nX-Tag: one\r\nX-Tag: two\r\nContent-Length: "
          "5\r\n\r\nhello");
    }
  });
  auto response = HttpClient().send(HttpRequest::get(server.url("/old")));
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 404u);
  EXPECT_EQ(response->reason, "Not Found");
  EXPECT_EQ(response->body, "hello");
  EXPECT_EQ(response->headers,
            (std::vector<HttpHeader>{{"X-Tag", "one"}, {"X-Tag", "two"}, {"Content-Length", "5"}}));
  EXPECT_EQ(response->header("x-tag"), "one");
}

TEST(HttpClient, PostsJsonWithoutWaitingForContinue) {
  ScriptedHttpServer server(
      test_support::answer_with("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  const std::string json = "{\"text\":\"" + std::string(4000, 'x') + "\"}";
  auto response = HttpClient().send(HttpRequest::post_json(server.url("/api/load"), json));
  ASSERT_TRUE(response.has_value()) << response.error().message;
  const std::string received = server.requests().at(0);
  EXPECT_TRUE(received.starts_with("POST /api/load HTTP/1.1\r\n"));
  EXPECT_NE(received.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(received.find("Expect:"), std::string::npos);
  EXPECT_TRUE(received.ends_with("\r\n\r\n" + json));
}

TEST(HttpClient, TellsConnectFailuresTimeoutsCutAndOversizedBodiesApart) {
  const auto refused = HttpClient().send(HttpRequest::get(
      "http://127.0.0.1:" + std::to_string(test_support::closed_port()) + "/api/status"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HttpErrorKind::Connect);
  EXPECT_FALSE(refused.error().is_timeout());
  EXPECT_FALSE(refused.error().head_received);

  ScriptedHttpServer server(test_support::slow_answers());
  const HttpClient client(HttpClientOptions{.timeout = 300ms});
  for (const char* target : {"/silent", "/stalled"}) {
    SCOPED_TRACE(target);
    const auto start = Clock::now();
    const auto timed_out = client.send(HttpRequest::get(server.url(target)));
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_TRUE(timed_out.error().is_timeout());
    EXPECT_EQ(timed_out.error().head_received, std::string_view(target) == "/stalled");
    EXPECT_LT(Clock::now() - start, 4s);  // the server ends both at 5 s
  }
  const auto cut = client.send(HttpRequest::get(server.url("/cut")));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind, HttpErrorKind::Transport);
  EXPECT_TRUE(cut.error().head_received);

  auto exact = HttpClient(HttpClientOptions{.max_body_bytes = 10})
                   .send(HttpRequest::get(server.url("/full")));
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->body, "0123456789");
  auto over = HttpClient(HttpClientOptions{.max_body_bytes = 9})
                  .send(HttpRequest::get(server.url("/full")));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, HttpErrorKind::BodyTooLarge);
}

TEST(HttpClient, StreamsEachEventAsItArrives) {
  auto seen = std::make_shared<test_support::SeenEvents>();
  ScriptedHttpServer server(test_support::event_stream(seen, test_support::BodyFraming::Chunked));
  std::vector<std::string> chunks;
  auto head =
      HttpClient().send_streaming(HttpRequest::get(server.url("/v1/chat/completions")),
                                  [&](const HttpResponseHead& head, std::string_view chunk) {
                                    EXPECT_EQ(head.status, 200u);
                                    chunks.emplace_back(chunk);
                                    seen->saw_one();
                                    return true;
                                  });
  ASSERT_TRUE(head.has_value()) << head.error().message;
  EXPECT_EQ(head->header("content-type"), "text/event-stream");
  ASSERT_EQ(chunks,
            (std::vector<std::string>{"data: 0\n\n", "data: 1\n\n", "data: 2\n\n", "data: 3\n\n"}));

  auto stopped =
      HttpClient().send_streaming(HttpRequest::get(server.url("/")),
                                  [](const HttpResponseHead&, std::string_view) { return false; });
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, HttpErrorKind::Aborted);
  EXPECT_TRUE(stopped.error().head_received);
}

// The environment's proxy is used for other hosts, never for loopback, even when no_proxy
// names other hosts only.
TEST(HttpClient, UsesTheEnvironmentProxyButNeverForLoopback) {
  ScriptedHttpServer proxy(
      test_support::answer_with("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nproxy"));
  ScriptedHttpServer direct(
      test_support::answer_with("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ndirect"));
  ScopedEnv env;
  env.set("http_proxy", proxy.url("").c_str());
  env.set("no_proxy", "example.org");
  env.set("NO_PROXY", nullptr);

  auto outside = HttpClient().send(HttpRequest::get("http://models.tesmari.invalid/api/x"));
  ASSERT_TRUE(outside.has_value()) << outside.error().message;
  EXPECT_EQ(outside->body, "proxy");
  EXPECT_TRUE(
      proxy.requests().at(0).starts_with("GET http://models.tesmari.invalid/api/x HTTP/1.1"));

  const std::string port = std::to_string(direct.port());
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto local = HttpClient().send(HttpRequest::get("http://" + host + ":" + port + "/api/status"));
    ASSERT_TRUE(local.has_value()) << local.error().message;
    EXPECT_EQ(local->body, "direct");
  }
  EXPECT_EQ(proxy.requests().size(), 1u);
}

}  // namespace
}  // namespace tesmari::net
