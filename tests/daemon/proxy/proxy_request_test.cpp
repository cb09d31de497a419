#include "daemon/proxy/proxy_request.hpp"

// g++ 12 reports Asio's coroutine frame allocator, whose operator new and delete do
// match, as mismatched once awaitable operators inline it.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "daemon/server/routes.hpp"
#include "support/async_test.hpp"
#include "support/log_capture.hpp"
#include "support/model_record_fixtures.hpp"
#include "support/net_testing.hpp"
#include "support/paced_sender.hpp"
#include "support/raw_http2_client.hpp"
#include "support/recipe_tree.hpp"
#include "support/scripted_http_server.hpp"
#include "support/test_ports.hpp"
#include "support/test_server.hpp"

namespace tesmari::daemon::proxy {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::ScriptedConnection;
using test_support::ScriptedHttpServer;

constexpr std::string_view kKey = "/recipes/fake.toml";

struct Answer {
  std::uint16_t status = 0;
  net::Headers headers;
  std::string body;
};

// Pulls a streamed answer to its end ("<error: ...>" marks a failed pull).
asio::awaitable<Answer> collect(net::Response response) {
  std::string body = co_await test_support::pulled_body_text(response);
  co_return Answer{response.status, std::move(response.headers), std::move(body)};
}

asio::awaitable<void> answer_into(server::SharedState shared, net::Request& request,
                                  std::optional<net::Response>& out) {
  out = co_await proxy_request(shared, request);
}

// An answer that says the connection closes after it, as the scripted back-end does: the
// proxy never pools it, so a later request cannot take a connection whose close is still on
// its way (a request that is not a GET is not sent again once written).
std::string http_answer(std::string_view status_line, std::string_view headers,
                        std::string_view body) {
  return fmt::format("HTTP/1.1 {}\r\n{}connection: close\r\ncontent-length: {}\r\n\r\n{}",
                     status_line, headers, body.size(), body);
}

bool logged(const test_support::LogCapture& capture, std::string_view prefix) {
  return std::ranges::any_of(
      capture.messages(), [&](const std::string& message) { return message.starts_with(prefix); });
}

std::string body_of(const std::string& raw_request) {
  return raw_request.substr(raw_request.find("\r\n\r\n") + 4);
}

// A body time-out short enough for a test, and far longer than the pauses of the steady
// senders below.
constexpr net::ConnectionLimits kShortBodyTimeout{.body_timeout = 1s};
constexpr auto kPace = 100ms;
using test_support::kPatience;

// A chat request's body of about 20 kB, in 20 pieces: sent kPace apart, it takes twice
// the time-out.
std::vector<std::string> steady_body_pieces() {
  const std::string body = R"({"messages":[],"pad":")" + std::string(20000, 'x') + R"("})";
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < body.size(); at += 1024) pieces.push_back(body.substr(at, 1024));
  return pieces;
}

std::string chat_head(std::size_t body_length, std::string_view more_fields = "") {
  return fmt::format(
      "POST /v1/chat/completions HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
      "{}Content-Length: {}\r\n\r\n",
      more_fields, body_length);
}

// A send time-out short enough for a test, and far longer than the pauses of the steady
// reader below.
constexpr net::ConnectionLimits kShortSendTimeout{.send_timeout = 1s};
// The chat body that asks the back-end below for an endless answer, and one that asks it
// for a long one.
constexpr std::string_view kEndless = R"({"endless":true})";
constexpr std::string_view kLong = R"({"long":true})";
// More than the system's buffers between the back-end and a client can hold.
constexpr std::size_t kLongAnswer = 32 << 20;

// An event stream in pieces of 64 KiB: endless for a kEndless request, going on until the
// proxy hangs up (then `hung_up` is set); kLongAnswer bytes for a kLong one; other
// requests get "done".
ScriptedHttpServer::Script streams(std::atomic<bool>& hung_up) {
  return [&hung_up](ScriptedConnection& connection) -> asio::awaitable<void> {
    const bool endless = body_of(connection.request()) == kEndless;
    if (!endless && body_of(connection.request()) != kLong) {
      co_await connection.send(http_answer("200 OK", "", "done"));
      co_return;
    }
    const std::string event = "data: " + std::string((64 << 10) - 8, 'x') + "\n\n";
    co_await connection.send(
        "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ntransfer-encoding: chunked\r\n\r\n");
    bool cut = false;
    try {
      for (std::size_t sent = 0; endless || sent < kLongAnswer; sent += event.size()) {
        co_await connection.send_chunk(event);
      }
    } catch (const boost::system::system_error&) {
      cut = true;
    }
    if (cut) {
      hung_up = true;
    } else {
      co_await connection.send("0\r\n\r\n");
    }
  };
}

// Waits, up to kPatience, until `condition` holds; whether it does.
template <typename Condition>
bool holds_in_time(Condition condition) {
  const auto given_up = std::chrono::steady_clock::now() + test_support::kPatience;
  while (!condition() && std::chrono::steady_clock::now() < given_up) {
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// Two images in two user turns.
constexpr std::string_view kTwoImages =
    R"({"messages":[{"role":"user","content":[{"type":"image_url","image_url":{"url":"a"}}]},)"
    R"({"role":"user","content":[{"type":"image_url","image_url":{"url":"b"}}]}]})";

class ProxyRequestTest : public test_support::ChildReapingTest {
 protected:
  // Drops the loaded models (killing their idle children) before the children are reaped.
  void TearDown() override {
    shared.write()->loaded.clear();
    ChildReapingTest::TearDown();
  }

  // Enters a loaded model under kKey whose back-end listens on `port`.
  void load(std::uint16_t port, std::vector<std::pair<std::string, std::int64_t>> args = {}) {
    auto model = test_support::loaded_model(context.get_executor(), "fake", port, 0s, std::nullopt);
    for (const auto& [name, value] : args) model.process.recipe.args.insert_or_assign(name, value);
    model.last_used = std::chrono::steady_clock::now() - 1h;
    shared.write()->loaded.emplace(kKey, std::move(model));
  }

  Answer ask(std::string method, std::string target, std::optional<std::string> body,
             net::Headers headers = {}) {
    return test_support::run_async([&](asio::io_context&) -> asio::awaitable<Answer> {
      net::Request request = test_support::make_request(co_await asio::this_coro::executor, method,
                                                        target, headers, body);
      co_return co_await collect(co_await proxy_request(shared, request));
    });
  }

  occupancy::QueueSummary queue() const { return shared.read()->occupancy->queue_snapshot(); }

  // What the management routes report of the requests in progress: none are queued or
  // running.
  void expect_no_request_held() {
    const net::Handler service = server::daemon_routes(shared);
    const auto queued = nlohmann::json::parse(
        test_support::body_text(test_support::call_service(service, "GET", "/api/queue")));
    EXPECT_EQ(queued["total"], 0) << queued;
    const auto busy = nlohmann::json::parse(
        test_support::body_text(test_support::call_service(service, "GET", "/api/busy")));
    EXPECT_EQ(busy["in_flight"], 0) << busy;
    EXPECT_EQ(busy["busy"], false) << busy;
  }

  server::SharedState shared = server::new_shared_state(
      config::DaemonConfig{}, log_buffer::LogBuffer::create(), std::nullopt);
  test_support::LogCapture capture;
};

TEST_F(ProxyRequestTest, ForwardsTheRequestAndStreamsTheAnswerWithoutHopByHopHeaders) {
  ScriptedHttpServer backend([](ScriptedConnection& connection) -> asio::awaitable<void> {
    co_await connection.send(
        "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\nconnection: close, x-hop\r\n"
        "x-hop: 1\r\nkeep-alive: timeout=5\r\nx-kept: a\r\nx-kept: b\r\n"
        "transfer-encoding: chunked\r\n\r\n");
    co_await connection.send_chunk("data: 1\n\n");
    co_await connection.send_chunk("data: 2\n\n");
    co_await connection.send("0\r\n\r\n");
  });
  load(backend.port());
  net::Headers headers;
  headers.append("Content-Type", "application/json");
  headers.append("Connection", "x-private");
  headers.append("X-Private", "1");
  const std::string body = R"({ "messages": [] })";

  const Answer answer = ask("POST", "/v1/chat/completions?x=1", body, headers);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "data: 1\n\ndata: 2\n\n");
  std::vector<std::string> names;
  for (const auto& header : answer.headers) names.push_back(header.name + ": " + header.value);
  EXPECT_EQ(names, (std::vector<std::string>{"content-type: text/event-stream", "x-kept: a",
                                             "x-kept: b"}));

  ASSERT_EQ(backend.requests().size(), 1u);
  const std::string received = backend.requests()[0];
  EXPECT_TRUE(received.starts_with("POST /v1/chat/completions?x=1 HTTP/1.1\r\n")) << received;
  EXPECT_NE(received.find(fmt::format("Host: 127.0.0.1:{}\r\n", backend.port())),
            std::string::npos);
  EXPECT_NE(received.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(received.find("X-Private"), std::string::npos) << received;
  EXPECT_EQ(body_of(received), body);

  EXPECT_EQ(queue().total, 0u);
  EXPECT_GT(shared.read()->loaded.at(std::string(kKey)).last_used,
            std::chrono::steady_clock::now() - 1min);
}

TEST_F(ProxyRequestTest, RefusalsOfTheRoad) {
  {
    shared.write()->config.auto_load = false;
    const Answer answer = ask("POST", "/v1/chat/completions", "{}");
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.headers.get("content-type"), "application/json");
    EXPECT_EQ(answer.body,
              R"({"error":"tesmari is down; run `tesmari up` to enable model auto-loading"})");
    EXPECT_TRUE(logged(capture, "tesmari is down; rejecting /v1 request (run `tesmari up`)"));
    shared.write()->config.auto_load = true;
  }
  // No model named (not JSON, or "model" no string) and none loaded: no load is tried.
  for (const char* body : {"text", R"({"model":7})", ""}) {
    const Answer answer = ask("POST", "/v1/chat/completions", body);
    EXPECT_EQ(answer.status, 503) << body;
    EXPECT_EQ(answer.body, "") << body;
  }
  EXPECT_TRUE(logged(capture, "Auto-load enabled but no 'model' field found in request body."));

  // A model that cannot be loaded; with debug mode on, the prompt was logged before.
  const test_support::RecipeTree no_recipes;
  shared.write()->config.verbose = true;
  EXPECT_EQ(ask("POST", "/v1/chat/completions", R"({"model":"missing"})").status, 503);
  EXPECT_TRUE(logged(capture, ">>> [PROMPT] /v1/chat/completions for model 'missing'"));
  EXPECT_TRUE(logged(capture, "Model load failed: Recipe not found: missing"));

  // A dead back-end: 502, and the request leaves the running list.
  load(test_support::closed_port());
  const Answer dead = ask("POST", "/v1/chat/completions", "{}");
  EXPECT_EQ(dead.status, 502);
  EXPECT_TRUE(logged(capture, "Proxy error: "));
  EXPECT_EQ(queue().total, 0u);
}

// A JSON body nested deeper than the proxy reads names a model that cannot be read: it
// gets a 400 that says so, whether another model is loaded or none is, and no back-end
// sees it. Text that is not JSON at all still goes to the loaded model.
TEST_F(ProxyRequestTest, AJsonBodyNestedTooDeepIsRefusedAndNeverGoesToAnotherModel) {
  ScriptedHttpServer backend([](ScriptedConnection& connection) -> asio::awaitable<void> {
    co_await connection.send(http_answer("200 OK", "", "the other model"));
  });
  // The array holds 128 more: 129 levels.
  const std::string deep =
      R"({"model":"r","messages":[],"x":[)" + std::string(128, '[') + std::string(128, ']') + "]}";
  for (const bool another_loaded : {false, true}) {
    SCOPED_TRACE(another_loaded ? "another model loaded" : "none loaded");
    if (another_loaded) load(backend.port());
    const Answer answer = ask("POST", "/v1/chat/completions", deep);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.headers.get("content-type"), "application/json");
    EXPECT_EQ(answer.body,
              R"({"error":"Failed to parse the request body as JSON: )"
              "nesting limit exceeded (arrays and objects nested more than 128 levels deep)\"}");
  }
  EXPECT_TRUE(backend.requests().empty());
  EXPECT_TRUE(logged(
      capture, "Rejecting /v1 request: body nests arrays and objects more than 128 levels deep"));

  const std::string unclosed(129, '[');
  EXPECT_EQ(ask("POST", "/v1/chat/completions", unclosed).body, "the other model");
  ASSERT_EQ(backend.requests().size(), 1u);
  EXPECT_EQ(body_of(backend.requests()[0]), unclosed);
  EXPECT_EQ(queue().total, 0u);
}

TEST_F(ProxyRequestTest, ABackEndThatBreaksMidAnswerCutsTheAnswerAndFreesTheSlot) {
  ScriptedHttpServer backend([](ScriptedConnection& connection) -> asio::awaitable<void> {
    co_await connection.send("HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\nabc");
  });
  load(backend.port());
  const Answer answer = ask("POST", "/v1/chat/completions", "{}");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.headers.get("content-length"), "10");
  EXPECT_TRUE(answer.body.starts_with("abc<error: ")) << answer.body;
  EXPECT_EQ(queue().total, 0u);
}

TEST_F(ProxyRequestTest, A400IsResentOnceWithOlderMediaPruned) {
  std::atomic<int> connections = 0;
  ScriptedHttpServer backend([&](ScriptedConnection& connection) -> asio::awaitable<void> {
    if (connections++ == 0) {
      co_await connection.send(http_answer("400 Bad Request", "x-first: 1\r\n", "too many"));
    } else {
      co_await connection.send(http_answer("200 OK", "", "second"));
    }
  });
  load(backend.port(), {{"prune-mm-after", 1}});

  const Answer answer = ask("POST", "/v1/chat/completions", std::string(kTwoImages));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "second");
  ASSERT_EQ(backend.requests().size(), 2u);
  EXPECT_EQ(body_of(backend.requests()[0]), kTwoImages);
  EXPECT_NE(body_of(backend.requests()[1]).find("Image omitted by Tesmari"), std::string::npos);
  EXPECT_TRUE(logged(
      capture,
      "Backend returned 400 Bad Request; retrying after pruning historical multimodal content "
      "to stay within prune-mm-after = 1"));

  // Nothing to prune: the 400 goes back as it came, without a resend.
  connections = 0;
  const Answer kept = ask("POST", "/v1/chat/completions", R"({"messages":[]})");
  EXPECT_EQ(kept.status, 400);
  EXPECT_EQ(kept.body, "too many");
  EXPECT_EQ(backend.requests().size(), 3u);
}

// The resend parses and writes the whole document, and so does the prompt log: numbers
// that a double would write otherwise still reach the back-end as the client wrote them.
TEST_F(ProxyRequestTest, AResendWithMediaPrunedKeepsNumbersAsWritten) {
  std::atomic<int> connections = 0;
  ScriptedHttpServer backend([&](ScriptedConnection& connection) -> asio::awaitable<void> {
    if (connections++ == 0) {
      co_await connection.send(http_answer("400 Bad Request", "", "too many"));
    } else {
      co_await connection.send(http_answer("200 OK", "", "second"));
    }
  });
  load(backend.port(), {{"prune-mm-after", 1}});
  shared.write()->config.verbose = true;
  const std::string body =
      R"({"seed":18446744073709551617,"x":1e400,"messages":[{"role":"user","n":-0,)"
      R"("content":[{"type":"image_url","image_url":{"url":"a"}}]},{"role":"user",)"
      R"("content":[{"type":"image_url","image_url":{"url":"b"},"detail":1E2}],)"
      R"("t":0.10000000000000000555}]})";

  EXPECT_EQ(ask("POST", "/v1/chat/completions", body).body, "second");
  ASSERT_EQ(backend.requests().size(), 2u);
  EXPECT_EQ(body_of(backend.requests()[0]), body);
  const std::string resent = body_of(backend.requests()[1]);
  EXPECT_NE(resent.find("Image omitted by Tesmari"), std::string::npos) << resent;
  for (const std::string_view member :
       {R"("seed":18446744073709551617)", R"("x":1e400)", R"("n":-0)", R"("detail":1E2)",
        R"("t":0.10000000000000000555)"}) {
    EXPECT_NE(resent.find(member), std::string::npos) << member << " in " << resent;
  }
}

TEST_F(ProxyRequestTest, AFailedResendReturnsTheFirst400) {
  std::atomic<int> connections = 0;
  ScriptedHttpServer backend([&](ScriptedConnection& connection) -> asio::awaitable<void> {
    if (connections++ == 0) {
      co_await connection.send(http_answer("400 Bad Request", "x-first: 1\r\n", "too many"));
    }  // the resend's connection closes without an answer
  });
  load(backend.port(), {{"prune-mm-after", 0}});

  const Answer answer = ask("POST", "/v1/chat/completions", std::string(kTwoImages));
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.headers.get("x-first"), "1");
  EXPECT_EQ(answer.body, "too many");
  EXPECT_TRUE(logged(capture, "Retry after multimodal pruning failed: "));
  EXPECT_EQ(queue().total, 0u);
}

// The warnings about answer heads that the model's back-end at `port` sent.
std::size_t warnings_of_heads(const test_support::LogCapture& capture, std::uint16_t port) {
  const std::string prefix = fmt::format(
      "Model 'fake' at 127.0.0.1:{} sent an answer head no client may be given (", port);
  return std::ranges::count_if(capture.events(), [&](const test_support::LogCapture::Event& e) {
    return e.level == log::Level::Warn && e.message.starts_with(prefix);
  });
}

// The body of the raw HTTP/1.1 answer `received`, its chunks joined when it is chunked.
std::string http1_body(std::string_view received) {
  const std::size_t head_end = received.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return "<no head>";
  std::string_view rest = received.substr(head_end + 4);
  if (received.substr(0, head_end).find("Transfer-Encoding: chunked") == std::string_view::npos) {
    return std::string(rest);
  }
  std::string body;
  for (;;) {
    const std::size_t line_end = rest.find("\r\n");
    if (line_end == std::string_view::npos) return body + "<cut>";
    const std::size_t size = std::stoul(std::string(rest.substr(0, line_end)), nullptr, 16);
    if (size == 0) return body;
    body += rest.substr(line_end + 2, size);
    rest.remove_prefix(std::min(rest.size(), line_end + 2 + size + 2));
  }
}

TEST_F(ProxyRequestTest, AnAnswerHeadNoClientMayBeGivenBecomes502OverBothProtocols) {
  struct Case {
    const char* name;
    std::string answer;
    int status;  // what the client gets
    std::string body;
  };
  // The refused answers keep their connection open, as a back-end that means to reuse it
  // does: the proxy must close it.
  const std::vector<Case> cases = {
      {"101 that no one asked for",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", 502,
       ""},
      {"status 600", "HTTP/1.1 600 Odd\r\nContent-Length: 2\r\n\r\nok", 502, ""},
      {"status 999", "HTTP/1.1 999 Odd\r\nContent-Length: 2\r\n\r\nok", 502, ""},
      {"204 with a length", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello", 502, ""},
      {"204 with chunks", "HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       502, ""},
      {"200", http_answer("200 OK", "", "done"), 200, "done"},
      {"204", "HTTP/1.1 204 No Content\r\nconnection: close\r\n\r\n", 204, ""},
      {"304 with its representation's framing",
       "HTTP/1.1 304 Not Modified\r\ntransfer-encoding: chunked\r\nconnection: close\r\n\r\n", 304,
       ""},
      {"404", http_answer("404 Not Found", "", "nope"), 404, "nope"},
      {"500 with a body", http_answer("500 Internal Server Error", "", "oops"), 500, "oops"},
      {"chunked",
       "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\nconnection: close\r\n\r\n"
       "4\r\ndata\r\n0\r\n\r\n",
       200, "data"},
  };
  const auto refused = static_cast<std::size_t>(
      std::ranges::count_if(cases, [](const Case& c) { return c.status == 502; }));
  // Each request's body is the index of its case.
  std::atomic<std::size_t> closed = 0;
  ScriptedHttpServer backend([&](ScriptedConnection& connection) -> asio::awaitable<void> {
    const Case& c = cases.at(std::stoul(body_of(connection.request())));
    co_await connection.send(c.answer);
    if (c.status == 502 && co_await connection.closed_by_client_within(test_support::kPatience)) {
      ++closed;
    }
  });
  load(backend.port());
  test_support::TestServer server(server::daemon_routes(shared));

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string body = std::to_string(i);
    const auto http1 = test_support::send_paced(
        server.port(), {chat_head(body.size(), "Connection: close\r\n") + body}, 0ms, kPatience);
    EXPECT_TRUE(http1.received.starts_with(fmt::format("HTTP/1.1 {} ", cases[i].status)))
        << http1.received;
    EXPECT_EQ(http1_body(http1.received), cases[i].body) << http1.received;

    test_support::RawHttp2Client client(server.port());
    const std::int32_t stream = client.open("POST", "/v1/chat/completions");
    client.send_body(stream, body, true);
    client.pump(kPatience, stream);
    EXPECT_EQ(client.result(stream).status, cases[i].status);
    EXPECT_EQ(client.result(stream).body, cases[i].body);
    EXPECT_EQ(client.result(stream).error_code, 0u);
  }
  EXPECT_EQ(warnings_of_heads(capture, backend.port()), 2 * refused);
  EXPECT_TRUE(holds_in_time([&] { return closed == 2 * refused; })) << closed;
  expect_no_request_held();
}

// The answer to a resend after pruning is checked as the first answer is.
TEST_F(ProxyRequestTest, AResendsAnswerHeadNoClientMayBeGivenBecomes502) {
  std::atomic<int> connections = 0;
  ScriptedHttpServer backend([&](ScriptedConnection& connection) -> asio::awaitable<void> {
    if (connections++ == 0) {
      co_await connection.send(http_answer("400 Bad Request", "", "too many"));
    } else {
      co_await connection.send(http_answer("600 Odd", "", "second"));
    }
  });
  load(backend.port(), {{"prune-mm-after", 1}});

  const Answer answer = ask("POST", "/v1/chat/completions", std::string(kTwoImages));
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(answer.body, "");
  EXPECT_EQ(connections, 2);
  EXPECT_EQ(warnings_of_heads(capture, backend.port()), 1u);
  EXPECT_EQ(queue().total, 0u);
}

TEST_F(ProxyRequestTest, APostHoldsItsSlotUntilItsAnswerEndsAndAGetTakesNone) {
  ScriptedHttpServer backend([](ScriptedConnection& connection) -> asio::awaitable<void> {
    co_await connection.send(http_answer("200 OK", "", "done"));
  });
  load(backend.port());
  test_support::run_async([&](asio::io_context&) -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    net::Request get = test_support::make_request(executor, "GET", "/v1/files", {}, std::nullopt);
    net::Response got = co_await proxy_request(shared, get);
    EXPECT_EQ(queue().total, 0u);
    EXPECT_EQ((co_await collect(std::move(got))).body, "done");

    net::Request post = test_support::make_request(
        executor, "POST", "/v1/x", {}, R"({"messages":[{"role":"user","content":"hi"}]})");
    net::Response posted = co_await proxy_request(shared, post);
    occupancy::QueueSummary running = queue();
    EXPECT_EQ(running.queue_running.size(), 1u);
    for (const occupancy::QueueEntry& entry : running.queue_running) {
      EXPECT_EQ(entry.id, "req-1");
      EXPECT_EQ(entry.prompt, "hi");
    }
    EXPECT_EQ((co_await collect(std::move(posted))).body, "done");
    EXPECT_EQ(queue().total, 0u);
  });
}

TEST_F(ProxyRequestTest, ClientsThatLeaveGiveUpTheirPlaceAtOnce) {
  std::atomic<int> connections = 0;
  std::atomic<bool> silent_closed = false;
  ScriptedHttpServer backend([&](ScriptedConnection& connection) -> asio::awaitable<void> {
    if (connections++ == 0) {
      co_await connection.send(http_answer("200 OK", "", "first"));
    } else {  // never answers; notes when the proxy hangs up
      silent_closed = co_await connection.closed_by_client_within(test_support::kPatience);
    }
  });
  load(backend.port());
  test_support::run_async([&](asio::io_context&) -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    net::Request holder = test_support::make_request(executor, "POST", "/v1/x", {}, "{}");
    std::optional<net::Response> held(co_await proxy_request(shared, holder));

    // Pending behind the holder, then gone.
    net::Request waiting = test_support::make_request(executor, "POST", "/v1/x", {}, "{}");
    std::optional<net::Response> waited;
    asio::co_spawn(executor, answer_into(shared, waiting, waited), asio::detached);
    EXPECT_TRUE(co_await test_support::eventually([&] { return queue().pending == 1; },
                                                  test_support::kPatience));
    waiting.client_gone().set();
    EXPECT_TRUE(co_await test_support::eventually([&] { return waited.has_value(); },
                                                  test_support::kPatience));
    EXPECT_EQ(queue().pending, 0u);

    // The model goes away while a request waits: it gets its slot, then 503.
    net::Request orphan = test_support::make_request(executor, "POST", "/v1/x", {}, "{}");
    std::optional<net::Response> orphaned;
    asio::co_spawn(executor, answer_into(shared, orphan, orphaned), asio::detached);
    EXPECT_TRUE(co_await test_support::eventually([&] { return queue().pending == 1; },
                                                  test_support::kPatience));
    shared.write()->loaded.clear();
    held.reset();
    EXPECT_TRUE(co_await test_support::eventually([&] { return orphaned.has_value(); },
                                                  test_support::kPatience));
    EXPECT_EQ(orphaned ? orphaned->status : 0, 503);
    EXPECT_EQ(queue().total, 0u);

    // Waiting for the back-end's head, then gone: the back-end sees the hang-up.
    load(backend.port());
    net::Request hanging = test_support::make_request(executor, "POST", "/v1/x", {}, "{}");
    std::optional<net::Response> hung;
    asio::co_spawn(executor, answer_into(shared, hanging, hung), asio::detached);
    EXPECT_TRUE(co_await test_support::eventually([&] { return queue().running == 1; },
                                                  test_support::kPatience));
    EXPECT_TRUE(co_await test_support::eventually([&] { return connections == 2; },
                                                  test_support::kPatience));
    hanging.client_gone().set();
    EXPECT_TRUE(co_await test_support::eventually([&] { return hung.has_value(); },
                                                  test_support::kPatience));
    EXPECT_EQ(queue().total, 0u);
    EXPECT_TRUE(co_await test_support::eventually([&] { return silent_closed.load(); },
                                                  test_support::kPatience));
  });
}

TEST_F(ProxyRequestTest, AnHttp2ResetEndsOnlyItsOwnStreamAndItsBackEndRequest) {
  std::atomic<bool> held_closed = false;
  ScriptedHttpServer backend([&](ScriptedConnection& connection) -> asio::awaitable<void> {
    co_await connection.send("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n");
    if (!connection.request().starts_with("GET /v1/short ")) {
      held_closed = co_await connection.closed_by_client_within(test_support::kPatience);
      co_return;
    }
    for (int i = 0; i < 3; ++i) {
      co_await connection.pause(100ms);
      co_await connection.send_chunk(fmt::format("data: {}\n\n", i));
    }
    co_await connection.send("0\r\n\r\n");
  });
  load(backend.port());
  test_support::TestServer server(server::daemon_routes(shared));
  test_support::RawHttp2Client client(server.port());
  const std::int32_t held = client.get("/v1/held");
  const std::int32_t short_lived = client.get("/v1/short");
  // The reset comes once the held request has reached the back-end.
  const auto held_arrived = [&] {
    for (const std::string& request : backend.requests()) {
      if (request.starts_with("GET /v1/held ")) return true;
    }
    return false;
  };
  const auto give_up = std::chrono::steady_clock::now() + test_support::kPatience;
  while (!held_arrived() && std::chrono::steady_clock::now() < give_up) client.pump(20ms);
  client.reset(held);
  client.pump(test_support::kPatience, short_lived);

  EXPECT_TRUE(client.connection_open());
  EXPECT_EQ(client.result(short_lived).status, 200);
  EXPECT_EQ(client.result(short_lived).body, "data: 0\n\ndata: 1\n\ndata: 2\n\n");
  const auto closed_by = std::chrono::steady_clock::now() + test_support::kPatience;
  while (!held_closed && std::chrono::steady_clock::now() < closed_by) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(held_closed);
}

TEST_F(ProxyRequestTest, ABodyTooSlowEndsItsRequestWith408AndHoldsNothing) {
  ScriptedHttpServer backend(test_support::answer_with(http_answer("200 OK", "", "done")));
  load(backend.port());
  test_support::TestServer server(server::daemon_routes(shared), 2, kShortBodyTimeout);
  test_support::LogCapture capture;

  // A byte each kPace: progress every time, at a pace that would take minutes.
  std::vector<std::string> trickle(1000, " ");
  trickle.front() = chat_head(100000) + "{";
  const auto slow = test_support::send_paced(server.port(), trickle, kPace, kPatience);
  EXPECT_TRUE(slow.closed);
  EXPECT_TRUE(slow.received.starts_with("HTTP/1.1 408 ")) << slow.received;
  // Its log line says why, and takes it for no size limit.
  EXPECT_TRUE(logged(capture, "Rejecting /v1 request: the request body came too slowly"));
  EXPECT_FALSE(logged(capture, "Rejecting /v1 request: body exceeds"));
  expect_no_request_held();

  // A body that keeps coming is not cut, however long it takes.
  std::vector<std::string> steady = steady_body_pieces();
  std::size_t length = 0;
  for (const std::string& piece : steady) length += piece.size();
  steady.insert(steady.begin(), chat_head(length, "Connection: close\r\n"));
  const auto whole = test_support::send_paced(server.port(), steady, kPace, kPatience);
  EXPECT_TRUE(whole.received.starts_with("HTTP/1.1 200 ")) << whole.received;
  EXPECT_TRUE(whole.received.ends_with("\r\n\r\ndone")) << whole.received;
  ASSERT_EQ(backend.requests().size(), 1u);
  EXPECT_EQ(body_of(backend.requests()[0]).size(), length);
  expect_no_request_held();
}

TEST_F(ProxyRequestTest, OverHttp2ABodyTooSlowResetsOnlyItsStream) {
  ScriptedHttpServer backend(test_support::answer_with(http_answer("200 OK", "", "done")));
  load(backend.port());
  test_support::TestServer server(server::daemon_routes(shared), 2, kShortBodyTimeout);
  test_support::RawHttp2Client client(server.port());
  const test_support::RawHttp2Client::Fields json{{"content-type", "application/json"}};
  const std::int32_t slow = client.open("POST", "/v1/chat/completions", json);
  const std::int32_t steady = client.open("POST", "/v1/chat/completions", json);
  // A byte each kPace on one stream, the steady body beside it on the other.
  const std::vector<std::string> pieces = steady_body_pieces();
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    client.send_body(slow, i == 0 ? "{" : " ", false);
    client.send_body(steady, pieces[i], i + 1 == pieces.size());
    client.pump(kPace);
  }
  client.pump(kPatience, steady);

  EXPECT_TRUE(client.result(slow).closed);
  EXPECT_EQ(client.result(slow).error_code, NGHTTP2_CANCEL);
  EXPECT_EQ(client.result(slow).status, 0);  // reset without an answer
  EXPECT_EQ(client.result(steady).status, 200);
  EXPECT_EQ(client.result(steady).body, "done");
  EXPECT_TRUE(client.connection_open());
  expect_no_request_held();
}

TEST_F(ProxyRequestTest, AMalformedBodyIs400WithTheFaultInTheWarning) {
  test_support::TestServer server(server::daemon_routes(shared), 2);
  struct Case {
    std::string_view name;
    std::string body;          // after a head that announces a chunked body
    std::string_view warning;  // what the warning says was wrong
  };
  const Case cases[] = {
      {"a size with 0x", "0x5\r\nhello\r\n0\r\n\r\n",
       R"(bad chunk extension at "0x5\r\nhello\r\n0\r\n\r")"},
      {"a size with a sign", "+5\r\nhello\r\n0\r\n\r\n", R"(bad chunk at "+5\r\nhello\r\n0\r\n\r\n")"},
      {"a size of 17 hex digits", "10000000000000000\r\nhello\r\n0\r\n\r\n",
       R"(bad chunk at "1000000000000000")"},
      {"data shorter than its size", "5\r\nabc\r\n0\r\n\r\n", R"(bad chunk at "0\r\n\r\n")"},
      {"a size line ended by a bare LF", "5\nhello\r\n0\r\n\r\n",
       R"(bad chunk extension at "5\nhello\r\n0\r\n\r\n")"},
  };
  const std::string head =
      "POST /v1/chat/completions HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  for (const Case& c : cases) {
    const auto exchange = test_support::send_paced(server.port(), {head + c.body}, 0ms, kPatience);
    EXPECT_TRUE(exchange.received.starts_with("HTTP/1.1 400 ")) << c.name << ": "
                                                                << exchange.received;
    EXPECT_TRUE(exchange.closed) << c.name;
    EXPECT_TRUE(logged(capture, fmt::format("Rejecting /v1 request: malformed body: {}",
                                            c.warning)))
        << c.name;
  }
  // A body whose sender stops inside it is malformed too; one over the limit keeps its 413.
  asio::io_context io;
  asio::ip::tcp::socket cut_short = test_support::connect_to(io, server.port());
  asio::write(cut_short, asio::buffer(chat_head(10) + "abc"));
  cut_short.shutdown(asio::socket_base::shutdown_send);
  std::string received;
  boost::system::error_code ec;
  std::array<char, 4096> piece;
  while (!ec) received.append(piece.data(), cut_short.read_some(asio::buffer(piece), ec));
  EXPECT_TRUE(received.starts_with("HTTP/1.1 400 ")) << received;
  EXPECT_TRUE(logged(capture, "Rejecting /v1 request: malformed body: partial message"));
  EXPECT_FALSE(logged(capture, "Rejecting /v1 request: body exceeds"));
  const auto too_long = test_support::send_paced(
      server.port(), {chat_head(kMaxProxyBodyBytes + 1, "Connection: close\r\n")}, 0ms,
      kPatience);
  EXPECT_TRUE(too_long.received.starts_with("HTTP/1.1 413 ")) << too_long.received;
  EXPECT_TRUE(logged(capture, "Rejecting /v1 request: body exceeds 256 MB limit"));
}

// A first request holds its body while its back-end has not answered; a second that
// finds no room for its body within the body time-out gets 503 and its reason. The first's
// room comes back as soon as its answer begins, although the answer streams on.
TEST_F(ProxyRequestTest, ABodyWithoutRoomIs503AndTheRoomReturnsWhenTheAnswerBegins) {
  std::atomic<int> stage = 0;
  const auto at_stage = [&stage](ScriptedConnection& connection,
                                 int wanted) -> asio::awaitable<void> {
    const auto given_up = std::chrono::steady_clock::now() + kPatience;
    while (stage < wanted && std::chrono::steady_clock::now() < given_up) {
      co_await connection.pause(10ms);
    }
  };
  ScriptedHttpServer backend([&](ScriptedConnection& connection) -> asio::awaitable<void> {
    if (body_of(connection.request()).find("holder") == std::string::npos) {
      co_await connection.send(http_answer("200 OK", "", "done"));
      co_return;
    }
    co_await at_stage(connection, 1);
    co_await connection.send(
        "HTTP/1.1 200 OK\r\nconnection: close\r\ntransfer-encoding: chunked\r\n\r\n");
    co_await connection.send_chunk("first part\n");
    co_await at_stage(connection, 2);
    co_await connection.send_chunk("last part\n");
    co_await connection.send("0\r\n\r\n");
  });
  // Slots for both requests that reach the back-end at once (whatever kind its recipe is).
  load(backend.port(), {{"parallel", 2}, {"max-num-seqs", 2}});
  constexpr std::size_t kBody = 40 << 10;
  const net::ConnectionLimits limits{
      .body_timeout = 300ms, .bodies_held = 64 << 10, .bodies_held_per_connection = 64 << 10};
  test_support::TestServer server(server::daemon_routes(shared), 2, limits);
  const auto chat = [&](std::string_view mark, std::string_view fields = "") {
    std::string body = fmt::format(R"({{"messages":[],"{}":")", mark);
    body += std::string(kBody - body.size() - 2, 'x') + "\"}";
    return chat_head(body.size(), fields) + body;
  };

  asio::io_context io;
  asio::ip::tcp::socket holder = test_support::connect_to(io, server.port());
  asio::write(holder, asio::buffer(chat("holder", "Connection: close\r\n")));
  ASSERT_TRUE(holds_in_time([&] { return backend.requests().size() == 1; }));
  const auto refused = test_support::send_paced(server.port(), {chat("refused")}, 0ms, kPatience);
  EXPECT_TRUE(refused.received.starts_with("HTTP/1.1 503 ")) << refused.received;
  EXPECT_TRUE(refused.received.ends_with(
      R"({"error":"tesmari is holding too many request bodies; try again shortly"})"))
      << refused.received;
  EXPECT_TRUE(refused.closed);
  EXPECT_TRUE(logged(capture, "Rejecting /v1 request: tesmari is holding too many request bodies"));

  stage = 1;
  std::string received;
  std::array<char, 4096> piece;
  boost::system::error_code ec;
  while (received.find("first part") == std::string::npos && !ec) {
    received.append(piece.data(), holder.read_some(asio::buffer(piece), ec));
  }
  const auto next = test_support::send_paced(
      server.port(), {chat("next", "Connection: close\r\n")}, 0ms, kPatience);
  EXPECT_TRUE(next.received.starts_with("HTTP/1.1 200 ")) << next.received;
  EXPECT_TRUE(next.received.ends_with("\r\n\r\ndone")) << next.received;
  stage = 2;
  while (!ec) received.append(piece.data(), holder.read_some(asio::buffer(piece), ec));
  EXPECT_NE(received.find("last part"), std::string::npos) << received;
  expect_no_request_held();
}

TEST_F(ProxyRequestTest, AClientThatReadsNothingLosesItsAnswerAndItsSlot) {
  std::atomic<bool> hung_up = false;
  ScriptedHttpServer backend(streams(hung_up));
  load(backend.port());
  test_support::TestServer server(server::daemon_routes(shared), 2, kShortSendTimeout);

  // Takes the model's one slot with an endless answer, and reads none of it.
  asio::io_context io;
  asio::ip::tcp::socket holder = test_support::connect_to(io, server.port());
  asio::write(holder, asio::buffer(chat_head(kEndless.size()) + std::string(kEndless)));
  ASSERT_TRUE(holds_in_time([&] { return queue().running == 1; }));

  // The next request waits for the slot, and gets it once the holder's answer ends.
  const auto next = test_support::send_paced(
      server.port(), {chat_head(2, "Connection: close\r\n") + "{}"}, 0ms, kPatience);
  EXPECT_TRUE(next.received.starts_with("HTTP/1.1 200 ")) << next.received;
  EXPECT_TRUE(next.received.ends_with("\r\n\r\ndone")) << next.received;
  EXPECT_TRUE(holds_in_time([&] { return hung_up.load(); }));
  expect_no_request_held();
}

TEST_F(ProxyRequestTest, OverHttp2AStreamGrantedNoWindowIsResetAloneAndLosesItsSlot) {
  std::atomic<bool> hung_up = false;
  ScriptedHttpServer backend(streams(hung_up));
  load(backend.port());
  test_support::TestServer server(server::daemon_routes(shared), 2, kShortSendTimeout);
  test_support::RawHttp2Client client(server.port());
  const test_support::RawHttp2Client::Fields json{{"content-type", "application/json"}};

  const std::int32_t held = client.open("POST", "/v1/chat/completions", json);
  client.withhold_window(held);
  client.send_body(held, std::string(kEndless), true);
  for (int i = 0; i < 100 && queue().running == 0; ++i) client.pump(kPace);
  ASSERT_EQ(queue().running, 1u);
  // On the same connection, a request that waits for the slot.
  const std::int32_t next = client.open("POST", "/v1/chat/completions", json);
  client.send_body(next, "{}", true);
  client.pump(kPatience, next);

  EXPECT_TRUE(client.result(held).closed);
  EXPECT_EQ(client.result(held).error_code, NGHTTP2_CANCEL);
  EXPECT_EQ(client.result(held).status, 200);
  EXPECT_EQ(client.result(next).status, 200);
  EXPECT_EQ(client.result(next).body, "done");
  EXPECT_TRUE(client.connection_open());
  EXPECT_TRUE(holds_in_time([&] { return hung_up.load(); }));
  expect_no_request_held();
}

TEST_F(ProxyRequestTest, AClientThatReadsSlowlyButSteadilyIsNotCut) {
  std::atomic<bool> hung_up = false;
  ScriptedHttpServer backend(streams(hung_up));
  load(backend.port());
  // A longer time-out than the other tests', so that a reader thread held up by a busy
  // machine still reads within it: what is shown is that steady reading is progress.
  constexpr net::ConnectionLimits kSteadyReaderLimits{.send_timeout = 3s};
  test_support::TestServer server(server::daemon_routes(shared), 2, kSteadyReaderLimits);
  asio::io_context io;
  asio::ip::tcp::socket reader = test_support::connect_to(io, server.port());
  asio::write(reader,
              asio::buffer(chat_head(kLong.size(), "Connection: close\r\n") + std::string(kLong)));

  // A little at a time, far slower than the answer comes, for two time-outs: the answer
  // waits for room all along, and is never cut.
  std::string received;
  std::array<char, 32 << 10> piece;
  const auto slow_until = std::chrono::steady_clock::now() + 2 * kSteadyReaderLimits.send_timeout;
  while (std::chrono::steady_clock::now() < slow_until) {
    boost::system::error_code error;
    received.append(piece.data(), asio::read(reader, asio::buffer(piece), error));
    ASSERT_FALSE(error) << "cut after " << received.size() << " bytes: " << error.message();
    std::this_thread::sleep_for(kPace);
  }
  EXPECT_TRUE(received.starts_with("HTTP/1.1 200 ")) << received.substr(0, 200);
  EXPECT_LT(received.size(), kLongAnswer / 4);
  EXPECT_FALSE(hung_up);
  // The reader leaves before the end: the request lets go of its slot.
  reader.close();
  test_support::run_async([&](asio::io_context&) -> asio::awaitable<void> {
    EXPECT_TRUE(co_await test_support::eventually([&] { return queue().total == 0; },
                                                  test_support::kPatience));
  });
  expect_no_request_held();
}

}  // namespace
}  // namespace tesmari::daemon::proxy
