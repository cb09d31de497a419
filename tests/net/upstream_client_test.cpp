/*
 * Drives the upstream HTTP client over loopback sockets against scripted servers and checks the
 * bytes it sends, the answers it parses and the kind of each failure. A test pairs a server script
 * with a request; fetch collects a whole answer under one time limit, read_chunks passes body
 * pieces on as they come, and tests that race or cancel a read call open_upstream directly. Client
 * coroutines run on an io_context local to the test while the server makes progress on its own.
 * Promises or a SeenEvents object shared with the script order the two sides, and promises
 * captured by reference are declared before the server so that they outlive it.
 */
#include "net/upstream_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "net/one_shot_event.hpp"
#include "support/asio_helpers.hpp"
#include "support/scripted_http_server.hpp"
#include "support/test_ports.hpp"

namespace tesmari::net {
namespace {

namespace asio = boost::asio;
using test_support::sleep_for;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::ScriptedConnection;
using test_support::ScriptedHttpServer;

UpstreamRequest request_to(const ScriptedHttpServer& server, std::string method,
                           std::string target) {
  UpstreamRequest request;
  request.method = std::move(method);
  request.host = "127.0.0.1";
  request.port = server.port();
  request.target = std::move(target);
  return request;
}

// Runs one exchange to its end on an io_context that lives only for this call, so no client state
// carries over from one fetch to the next. The defaults, 10 seconds and 1 MiB of answer body, are
// wide enough that only tests passing their own values run into them.
std::expected<HttpResponse, HttpError> fetch(UpstreamRequest request,
                                             std::chrono::milliseconds timeout = 10s,
                                             std::size_t max_body_bytes = 1 << 20) {
  asio::io_context context;
  return test_support::run_awaitable(context,
                                     fetch_upstream(std::move(request), timeout, max_body_bytes));
}

TEST(UpstreamClient, FramesTheRequestItselfAndKeepsHeaderOrder) {
  ScriptedHttpServer server(test_support::answer_with("HTTP/1.1 204 No Content\r\n\r\n"));
  const std::string host = "127.0.0.1:" + std::to_string(server.port());

  UpstreamRequest post = request_to(server, "PROPPATCH", "/v1/chat/completions?a=1");
  // Host, content-length and Transfer-Encoding must be replaced by the client's own framing,
  // whatever their letter case. The two X-Trace fields must both survive, in this order, without
  // being merged.
  post.headers = {{"Host", "client.example"},
                  {"X-Trace", "1"},
                  {"content-length", "999"},
                  {"Transfer-Encoding", "chunked"},
                  {"X-Trace", "2"}};
  post.body = R"({"model":"m"})";
  ASSERT_TRUE(fetch(post).has_value());

  const UpstreamRequest get = request_to(server, "GET", "/health");
  ASSERT_TRUE(fetch(get).has_value());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The length is counted from the body: {"model":"m"} is 13 bytes, not the 999 the caller
  // claimed.
  EXPECT_EQ(requests[0], "PROPPATCH /v1/chat/completions?a=1 HTTP/1.1\r\nHost: " + host +
                             "\r\nX-Trace: 1\r\nX-Trace: 2\r\nContent-Length: 13\r\n\r\n" +
                             post.body);
  // A GET with an empty body carries no Content-Length at all, rather than a zero one.
  EXPECT_EQ(requests[1], "GET /health HTTP/1.1\r\nHost: " + host + "\r\n\r\n");

  UpstreamRequest injected = request_to(server, "GET", "/");
  // A line break inside a value would add a second header line to the request. The fetch must fail
  // before anything is sent, which is why the server's count stays at 2 below.
  injected.headers = {{"X-Bad", "a\r\nX-Evil: 1"}};
  EXPECT_FALSE(fetch(injected).has_value());
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(UpstreamClient, SkipsInterimHeadsAndReadsTheAnswer) {
  ScriptedHttpServer server(test_support::answer_with(
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
      "HTTP/1.1 400 Nope\r\nContent-Type: application/json\r\nX-A: 1\r\nContent-Length: 11\r\n\r\n"
      "{\"error\":1}"));
  auto response = fetch(request_to(server, "POST", "/v1/chat/completions"));
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 400u);
  // The server sent "Nope", so the reason comes from the status code and not from the text on the
  // wire.
  EXPECT_EQ(response->reason, "Bad Request");
  EXPECT_EQ(response->headers,
            (std::vector<HttpHeader>{
                {"Content-Type", "application/json"}, {"X-A", "1"}, {"Content-Length", "11"}}));
  EXPECT_EQ(response->body, "{\"error\":1}");
}

// Opens the answer to `request` and reads its body, handing each piece to `on_chunk` as
// it comes; the failure that ends the answer, if any.
std::optional<HttpError> read_chunks(UpstreamRequest request,
                                     const std::function<void(std::string)>& on_chunk) {
  asio::io_context context;
  // The lambda is a coroutine that uses its captures by reference. Its closure is a temporary that
  // lasts until the end of this return statement, so it is still there while run_awaitable drives
  // the coroutine.
  return test_support::run_awaitable(context, [&]() -> asio::awaitable<std::optional<HttpError>> {
    auto response = co_await open_upstream(std::move(request));
    if (!response) co_return response.error();
    for (;;) {
      auto chunk = co_await response->next_chunk();
      // A read has three outcomes: an error in the outer value, an empty inner optional for the
      // regular end of the body, or a piece of data. The outer value must be tested first, since
      // the inner one exists only on success.
      if (!chunk) co_return chunk.error();
      if (!*chunk) co_return std::nullopt;
      on_chunk(std::move(**chunk));
    }
  }());
}

// Answers in pieces, each sent on its own after a short pause, so that the client reads
// a head split at that point (the outcome must not depend on where the reads split).
ScriptedHttpServer::Script answer_in_pieces(std::vector<std::string> pieces) {
  // The coroutine walks the vector held in the closure, not a copy of its own, so the script
  // object has to outlive each answer it is giving.
  return [pieces = std::move(pieces)](ScriptedConnection& connection) -> asio::awaitable<void> {
    for (const auto& piece : pieces) {
      co_await connection.send(piece);
      co_await connection.pause(20ms);
    }
  };
}

TEST(UpstreamClient, ReadsHeadsSplitAnywhereAndRefusesMalformedOnes) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::optional<unsigned> status;  // none: the exchange fails
    std::string body;
    // Looked at only when status is empty: tells whether the error must report that a complete
    // head had already arrived. Disagreeing lengths spoil the head itself, so they give false; a
    // bad chunk size comes to light in the body, so it gives true.
    bool failure_after_head = false;
  };
  // One field of 71,680 filler bytes, enough to take the head past the client's limit while each
  // line stays well formed.
  const std::string big_header = "X-Big: " + std::string(70 * 1024, 'a') + "\r\n";
  const std::vector<Case> cases = {
      {"status line split",
       {"HTTP/1.1 20", "1 Created\r\nContent-Length: 2\r\n\r\nok"},
       201,
       "ok",
       false},
      {"split inside the blank line",
       {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r", "\nok"},
       200,
       "ok",
       false},
      {"final head split after an interim one",
       {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 2", "04 No Content\r\nX-A: 1\r\n", "\r\n"},
       204,
       "",
       false},
      {"chunked body split inside a chunk header",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "3\r", "\nabc\r\n0\r\n\r\n"},
       200,
       "abc",
       false},
      {"close-delimited body", {"HTTP/1.1 200 OK\r\n\r\nab", "cd"}, 200, "abcd", false},
      {"status not a number", {"HTTP/1.1 2x0 OK\r\n\r\n"}, std::nullopt, "", false},
      {"not HTTP", {"SSH-2.0-OpenSSH\r\n\r\n"}, std::nullopt, "", false},
      {"field without a colon", {"HTTP/1.1 200 OK\r\nBroken\r\n\r\n"}, std::nullopt, "", false},
      {"head cut off by the end of the stream",
       {"HTTP/1.1 200 OK\r\nContent-"},
       std::nullopt,
       "",
       false},
      {"nothing before the end of the stream", {}, std::nullopt, "", false},
      {"head over its limit", {"HTTP/1.1 200 OK\r\n", big_header, "\r\n"}, std::nullopt, "", false},
      {"two lengths that disagree",
       {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc"},
       std::nullopt,
       "",
       false},
      {"bad chunk size",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "zz\r\nabc\r\n"},
       std::nullopt,
       "",
       true},
      {"body shorter than its length",
       {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab"},
       std::nullopt,
       "",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server. Where the body has no declared length, the answer ends only
    // because the connection does once the script has run out of pieces.
    ScriptedHttpServer server(answer_in_pieces(c.pieces));
    auto response = fetch(request_to(server, "GET", "/"));
    if (c.status) {
      ASSERT_TRUE(response.has_value()) << response.error().message;
      EXPECT_EQ(response->status, *c.status);
      EXPECT_EQ(response->body, c.body);
    } else {
      ASSERT_FALSE(response.has_value());
      EXPECT_EQ(response.error().kind, HttpErrorKind::Transport) << response.error().message;
      EXPECT_EQ(response.error().head_received, c.failure_after_head) << response.error().message;
    }
  }
}

// The answer to HEAD announces a length but has no body; the server keeps the connection
// open, so reading a body would hang until the time limit.
TEST(UpstreamClient, HeadAnswerEndsAfterItsHead) {
  ScriptedHttpServer server([](ScriptedConnection& connection) -> asio::awaitable<void> {
    co_await connection.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
    // The pause outlasts the client's 4 second limit. A client that wrongly waited for the 10
    // announced bytes would therefore fail by timeout before the server ended the connection.
    co_await connection.pause(5s);
  });
  auto response = fetch(request_to(server, "HEAD", "/v1/models"), 4s);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->body, "");
}

// Each event must come out when it arrives, for chunked and for close-delimited bodies.
TEST(UpstreamClient, StreamsEachEventAsItArrives) {
  for (auto framing :
       {test_support::BodyFraming::Chunked, test_support::BodyFraming::CloseDelimited}) {
    SCOPED_TRACE(framing == test_support::BodyFraming::Chunked ? "chunked" : "close-delimited");
    auto seen = std::make_shared<test_support::SeenEvents>();
    ScriptedHttpServer server(test_support::event_stream(seen, framing));
    std::vector<std::string> chunks;
    const auto outcome =
        read_chunks(request_to(server, "POST", "/v1/chat/completions"), [&](std::string chunk) {
          // The piece is stored first and then counted in the object the server's script also
          // holds, which is how the script learns that the client has passed it on.
          chunks.push_back(std::move(chunk));
          seen->saw_one();
        });
    ASSERT_FALSE(outcome.has_value()) << outcome->message;
    // Comparing the whole list also checks the boundaries: two events joined into one piece would
    // fail even though the bytes were right.
    ASSERT_EQ(chunks, (std::vector<std::string>{"data: 0\n\n", "data: 1\n\n", "data: 2\n\n",
                                                "data: 3\n\n"}));
  }
}

// Chunks that arrive together come out together, each whole piece before a malformed
// one behind it; the failure comes with the next read. The second piece is sent once the
// client has passed on what the first held.
TEST(UpstreamClient, PassesTheChunksBeforeAMalformedOneThenFails) {
  const auto seen = std::make_shared<test_support::SeenEvents>();
  ScriptedHttpServer server([seen](ScriptedConnection& connection) -> asio::awaitable<void> {
    // Holds two whole chunks, abc and de, and the first two bytes of a third chunk's header. The
    // client must hand over "abcde" without waiting for that header to be completed.
    co_await connection.send(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n1\r");
    // One call is enough to wait for, because both chunks come out as one piece. Without this wait
    // the two sends could be read together and the split between "abcde" and "fghij" would be
    // lost.
    co_await test_support::wait_until_seen(connection, *seen, 1);
    // The leading line feed completes the header of the one-byte chunk f, and ghij follows whole,
    // giving "fghij". The size zz is not hexadecimal, so the read after that one fails.
    co_await connection.send("\nf\r\n4\r\nghij\r\nzz\r\nklm\r\n");
    co_await connection.pause(20ms);
  });
  std::vector<std::string> chunks;
  const auto outcome = read_chunks(request_to(server, "GET", "/"), [&](std::string chunk) {
    chunks.push_back(std::move(chunk));
    seen->saw_one();
  });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->kind, HttpErrorKind::Transport) << outcome->message;
  EXPECT_TRUE(outcome->head_received);
  EXPECT_EQ(chunks, (std::vector<std::string>{"abcde", "fghij"}));
}

TEST(UpstreamClient, CancelledReadClosesTheUpstreamConnection) {
  std::promise<bool> closed_by_client;
  ScriptedHttpServer server([&](ScriptedConnection& connection) -> asio::awaitable<void> {
    co_await connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    co_await connection.send_chunk("data: first\n\n");
    closed_by_client.set_value(co_await connection.closed_by_client_within(10s));
  });
  asio::io_context context;
  test_support::run_awaitable(context, [&]() -> asio::awaitable<void> {
    auto response = co_await open_upstream(request_to(server, "POST", "/v1/chat/completions"));
    // ASSERT macros contain a plain return, which a coroutine does not allow, so the checks in
    // here use EXPECT and leave with co_return where going on would be pointless.
    EXPECT_TRUE(response.has_value());
    if (!response) co_return;
    auto first = co_await response->next_chunk();
    EXPECT_TRUE(first && *first);
    // The first operand to finish wins and the other is cancelled. Index 1 means that the 50 ms
    // timer won and the pending read was cancelled, as the server sends nothing after its first
    // chunk.
    auto raced = co_await (response->next_chunk() || sleep_for(50ms));
    EXPECT_EQ(raced.index(), 1u);
    // The answer object is still alive: the cancellation itself ended the connection.
    auto seen = closed_by_client.get_future();
    // This blocks the thread running the coroutine, so the close must already have happened or
    // need nothing more from it. The 20 seconds exceed the server's own 10, so a connection left
    // open shows up as a false verdict rather than a missing one.
    EXPECT_EQ(seen.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(seen.get());
    auto later = co_await response->next_chunk();
    // A read after the cancellation must report an error; an empty optional would pass the broken
    // answer off as complete.
    EXPECT_FALSE(later.has_value());
  }());
}

TEST(UpstreamClient, TellsRefusedConnectionsTimeoutsCutAndOversizedBodiesApart) {
  UpstreamRequest refused;
  refused.host = "127.0.0.1";
  refused.port = test_support::closed_port();
  auto no_server = fetch(refused);
  ASSERT_FALSE(no_server.has_value());
  EXPECT_EQ(no_server.error().kind, HttpErrorKind::Connect);

  ScriptedHttpServer server(test_support::slow_answers());
  for (const char* target : {"/silent", "/stalled"}) {
    SCOPED_TRACE(target);
    const auto start = Clock::now();
    // Here the limit spans the whole exchange: /silent runs out of time waiting for a head,
    // /stalled in the middle of its body.
    auto timed_out = fetch(request_to(server, "GET", target), 300ms);
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_TRUE(timed_out.error().is_timeout()) << timed_out.error().message;
    EXPECT_LT(Clock::now() - start, 4s);  // the server ends both at 5 s
  }

  auto cut = fetch(request_to(server, "GET", "/cut"));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind, HttpErrorKind::Transport);
  EXPECT_TRUE(cut.error().head_received);

  // The head time limit covers the head only; the body may take its time.
  asio::io_context context;
  test_support::run_awaitable(context, [&]() -> asio::awaitable<void> {
    auto silent = co_await open_upstream(request_to(server, "GET", "/silent"), 300ms);
    EXPECT_TRUE(!silent && silent.error().is_timeout());
    // The head arrives within 1.5 seconds and the body then stalls. The 2.5 second race below runs
    // past that limit, so if the limit still applied the read would fail first and give index 0.
    // It also stays under the 5 seconds after which the server ends the answer.
    auto stalled = co_await open_upstream(request_to(server, "GET", "/stalled"), 1500ms);
    EXPECT_TRUE(stalled.has_value());
    if (!stalled) co_return;
    auto start_of_body = co_await stalled->next_chunk();
    EXPECT_TRUE(start_of_body && *start_of_body == "012");
    auto rest = co_await (stalled->next_chunk() || sleep_for(2500ms));
    EXPECT_EQ(rest.index(), 1u);
  }());

  // The size limit is inclusive: the same answer is refused at 9 bytes and accepted at 10.
  auto too_large = fetch(request_to(server, "GET", "/full"), 10s, 9);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().kind, HttpErrorKind::BodyTooLarge);
  EXPECT_TRUE(fetch(request_to(server, "GET", "/full"), 10s, 10).has_value());
}

// Serves one request on `acceptor`: answers "ok" once the whole body has arrived, or as
// soon as the head has (reading the body after the answer). Returns the body it read.
std::string serve_one(boost::asio::ip::tcp::acceptor& acceptor, bool answer_before_body) {
  constexpr std::string_view kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  auto socket = acceptor.accept();
  std::string received;
  // read_until may take in bytes beyond the blank line, so received can already hold the start of
  // the body. The returned size counts the head up to and including the blank line.
  const std::size_t head_size =
      asio::read_until(socket, asio::dynamic_buffer(received), "\r\n\r\n");
  const auto length_at = received.find("Content-Length: ");
  // The field name, colon and space take 16 characters, and stoul stops at the carriage return
  // after the digits.
  const std::size_t length = std::stoul(received.substr(length_at + 16));
  if (answer_before_body) asio::write(socket, asio::buffer(kAnswer));
  // Reads just what is still missing. With a 100-byte head, a body of 8,388,608 and 512 bytes
  // received, 8,388,196 remain. The test also keeps the unsigned subtraction from wrapping.
  if (received.size() < head_size + length) {
    asio::read(socket, asio::dynamic_buffer(received),
               asio::transfer_exactly(head_size + length - received.size()));
  }
  if (!answer_before_body) asio::write(socket, asio::buffer(kAnswer));
  return received.substr(head_size);
}

// A body far larger than a socket takes in one send goes out whole and in order, also to a
// back-end that answers before it has read the body.
TEST(UpstreamClient, SendsABodyTooBigForOneWriteWhenTheBackEndAnswersFirst) {
  std::string body(8 << 20, '\0');
  // The letters repeat every 23 bytes, a period that divides no power of two. A block that is lost
  // or sent twice therefore shifts what follows: 4096 bytes, for example, move the pattern by 2
  // letters.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
  for (const bool answer_before_body : {false, true}) {
    SCOPED_TRACE(answer_before_body ? "answer before the body" : "answer after the body");
    asio::io_context backend_context;
    // Port 0 lets the system choose a free port, read back below. The constructor already listens,
    // so the client may connect before the other thread reaches accept. The context is never run,
    // because serve_one uses blocking calls only.
    asio::ip::tcp::acceptor acceptor(backend_context,
                                     asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    // Declared after the acceptor, so on an early exit this future is destroyed first, and its
    // destructor waits for serve_one to stop using the acceptor.
    auto received =
        std::async(std::launch::async, [&] { return serve_one(acceptor, answer_before_body); });
    UpstreamRequest request;
    request.method = "POST";
    request.host = "127.0.0.1";
    request.port = acceptor.local_endpoint().port();
    request.target = "/v1/chat/completions";
    request.body = body;
    auto response = fetch(std::move(request), 30s);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body, "ok");
    const std::string got = received.get();
    EXPECT_EQ(got.size(), body.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two 8 MiB strings.
    EXPECT_TRUE(got == body) << "the body arrived altered";
  }
}

// A client that leaves while the back-end has not answered yet ends the exchange and its
// connection; once it has left, no request goes out at all.
TEST(UpstreamClient, ClientLeavingEndsTheExchange) {
  std::promise<void> request_seen;
  std::promise<bool> closed_by_client;
  ScriptedHttpServer server([&](ScriptedConnection& connection) -> asio::awaitable<void> {
    request_seen.set_value();
    closed_by_client.set_value(co_await connection.closed_by_client_within(10s));
  });
  asio::io_context context;
  const OneShotEvent client_gone(context.get_executor());
  // Waits until the server has the request before setting the event, so the client leaves in the
  // middle of the exchange and not before it starts.
  std::thread leaver([&] {
    request_seen.get_future().wait();
    client_gone.set();
  });
  auto cut = test_support::run_awaitable(
      context, open_upstream(request_to(server, "POST", "/v1/chat/completions"), std::nullopt,
                             &client_gone));
  // Joined ahead of the first ASSERT, because returning with a joinable std::thread would
  // terminate the program.
  leaver.join();
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind, HttpErrorKind::Aborted) << cut.error().message;
  EXPECT_TRUE(closed_by_client.get_future().get());

  // The event stays set, so this call must give up before it sends anything; the request count
  // below remains 1.
  auto after = test_support::run_awaitable(
      context, open_upstream(request_to(server, "POST", "/v1/chat/completions"), std::nullopt,
                             &client_gone));
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().kind, HttpErrorKind::Aborted) << after.error().message;
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace tesmari::net
