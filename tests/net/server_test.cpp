// The server against real clients: curl over HTTP/1.1 and HTTP/2 (prior knowledge).
#include "net/server.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "net/extract.hpp"
#include "net/listener.hpp"
#include "net/router.hpp"
#include "platform/platform.hpp"
#include "support/child_process.hpp"
#include "support/named_record.hpp"
#include "support/net_testing.hpp"
#include "support/raw_http2_client.hpp"
#include "support/test_server.hpp"

namespace tesmari::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::ChildProcess;

using test_support::connect_to;
using test_support::kPatience;

using test_support::Protocol;

// A 64-bit FNV-1a digest of a body, as text.
std::string digest(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return std::to_string(bytes.size()) + ":" + std::to_string(hash);
}

using test_support::Named;

// What the handlers saw and what the test lets them do. Events are made on a context of
// their own: waiters resume on their own executors, so it never has to run.
struct Probe {
  asio::io_context events;
  OneShotEvent release{events.get_executor()};
  std::vector<OneShotEvent> steps{OneShotEvent(events.get_executor()),
                                  OneShotEvent(events.get_executor())};
  std::promise<std::uint16_t> blocked_peer;
  std::promise<void> entered;
  std::promise<void> client_left;
  std::promise<void> stream_dropped;
  std::atomic<int> peer_requests = 0;  // GET /peer answered
};

// A stream that ticks until it is dropped, and says so when it is.
class EndlessStream final : public BodyStream {
 public:
  explicit EndlessStream(Probe& probe) : probe_(probe) {}
  ~EndlessStream() override { probe_.stream_dropped.set_value(); }
  asio::awaitable<BodyPull> next() override {
    asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
    co_await timer.async_wait(asio::use_awaitable);
    co_return std::optional<std::string>("tick\n");
  }

 private:
  Probe& probe_;
};

Handler test_service(Probe& probe) {
  Router router;
  router.route("GET", "/peer", [&probe](Request& request) -> asio::awaitable<Response> {
    ++probe.peer_requests;
    co_return text_response(200, std::to_string(request.peer().port) + "\n");
  });
  router.route("POST", "/digest", [](Request& request) -> asio::awaitable<Response> {
    auto body = co_await request.read_body(64 << 20);
    if (!body) co_return text_response(413, body.error().message);
    co_return text_response(200, digest(*body) + "\n");
  });
  router.route("POST", "/json", [](Request& request) -> asio::awaitable<Response> {
    auto named = co_await json_body<Named>(request);
    if (!named) co_return std::move(named.error());
    co_return text_response(200, "hello " + named->name + "\n");
  });
  router.route("GET", "/lockstep", [&probe](Request&) -> asio::awaitable<Response> {
    Headers headers;
    headers.append("content-type", "text/plain");
    co_return stream_response(
        200, std::move(headers),
        make_body_stream([&probe, sent = 0]() mutable -> asio::awaitable<BodyPull> {
          if (sent == 3) co_return std::optional<std::string>();
          if (sent > 0) co_await probe.steps[static_cast<std::size_t>(sent - 1)].wait();
          ++sent;
          co_return std::optional<std::string>("chunk " + std::to_string(sent) + "\n");
        }));
  });
  router.route("GET", "/block", [&probe](Request& request) -> asio::awaitable<Response> {
    probe.blocked_peer.set_value(request.peer().port);
    co_await probe.release.wait();
    co_return text_response(200, "released\n");
  });
  router.route("GET", "/fast", [](Request& request) -> asio::awaitable<Response> {
    co_return text_response(200, "fast " + std::to_string(request.peer().port) + "\n");
  });
  router.route("GET", "/wait-gone", [&probe](Request& request) -> asio::awaitable<Response> {
    probe.entered.set_value();
    co_await request.client_gone().wait();
    probe.client_left.set_value();
    co_return empty_response(204);
  });
  router.route("GET", "/endless", [&probe](Request&) -> asio::awaitable<Response> {
    co_return stream_response(200, Headers(), std::make_unique<EndlessStream>(probe));
  });
  router.route("GET", "/named", [](Request&) -> asio::awaitable<Response> {
    Response response = text_response(200, "named\n");
    response.headers.append("X-Mixed-Case", "One");
    response.headers.append("x-lower", "Two");
    response.headers.append("Connection", "close");
    co_return response;
  });
  router.route_any("/method", [](Request& request) -> asio::awaitable<Response> {
    co_return text_response(200, std::string(request.method()) + "\n");
  });
  router.route("GET", "/cookies", [](Request& request) -> asio::awaitable<Response> {
    std::string text;
    for (const auto value : request.headers().get_all("cookie"))
      text += "[" + std::string(value) + "]";
    co_return text_response(200, text);
  });
  // Two chunks under a declared length, or a chunk and then a failure.
  for (const bool fails : {false, true}) {
    router.route("GET", fails ? "/broken" : "/sized",
                 [fails](Request&) -> asio::awaitable<Response> {
                   Headers headers;
                   if (!fails) headers.append("content-length", "12");
                   co_return stream_response(
                       200, std::move(headers),
                       make_body_stream([fails, sent = 0]() mutable -> asio::awaitable<BodyPull> {
                         if (++sent == 1) co_return std::optional<std::string>("first\n");
                         if (fails) co_return std::unexpected(std::string("upstream broke"));
                         if (sent == 2) co_return std::optional<std::string>("second");
                         co_return std::optional<std::string>();
                       }));
                 });
  }
  router.route("GET", "/throws", [](Request&) -> asio::awaitable<Response> {
    throw std::runtime_error("handler broke");
    co_return empty_response(200);
  });
  router.route("GET", "/no-status", [](Request&) -> asio::awaitable<Response> {
    co_return text_response(42, "not a status\n");
  });
  // Lets a pipelined next request arrive, then says whether it was taken for a leave.
  router.route("GET", "/linger", [](Request& request) -> asio::awaitable<Response> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 200ms);
    co_await timer.async_wait(asio::use_awaitable);
    co_return text_response(200, request.client_gone().is_set() ? "gone\n" : "here\n");
  });
  return router;
}

template <typename T>
bool ready_within(std::future<T>& future, std::chrono::milliseconds timeout = kPatience) {
  return future.wait_for(timeout) == std::future_status::ready;
}

class ServerTest : public ::testing::TestWithParam<Protocol> {
 protected:
  void SetUp() override {
    if (!platform::find_program("curl") || !platform::find_program("nghttp")) {
      GTEST_SKIP() << "curl and nghttp are not installed";
    }
  }

  // curl with the protocol under test, silent, unbuffered.
  std::vector<std::string> curl(std::vector<std::string> args) const {
    std::vector<std::string> argv = {"curl", "--silent", "--show-error", "--no-buffer"};
    if (GetParam() == Protocol::Http2) argv.push_back("--http2-prior-knowledge");
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  std::string temp_file(std::size_t size) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("tesmari-net-" + std::to_string(::getpid()) + "-" + std::to_string(size));
    std::mt19937_64 random(size);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    std::ofstream(path, std::ios::binary) << bytes;
    files_.push_back(path);
    expected_digest_ = digest(bytes);
    return path.string();
  }

  void TearDown() override {
    for (const auto& path : files_) std::filesystem::remove(path);
  }

  Probe probe_;
  test_support::TestServer server_{test_service(probe_)};
  std::vector<std::filesystem::path> files_;
  std::string expected_digest_;
};

INSTANTIATE_TEST_SUITE_P(Protocols, ServerTest, ::testing::Values(Protocol::Http1, Protocol::Http2),
                         test_support::protocol_name);

TEST_P(ServerTest, ServesSeveralRequestsOnOneConnection) {
  // curl 7.88 cannot reuse an HTTP/2 prior-knowledge connection; nghttp sends every
  // request on one connection.
  const std::vector<std::string> argv =
      GetParam() == Protocol::Http1
          ? curl({server_.url("/peer"), server_.url("/peer")})
          : std::vector<std::string>{"nghttp", "--multiply=2", server_.url("/peer")};
  ChildProcess client(argv);
  const auto first = client.read_line(kPatience);
  const auto second = client.read_line(kPatience);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(client.wait(), 0);
}

TEST_P(ServerTest, SendsEachChunkAsItIsProduced) {
  // The producer makes chunk n+1 only after the client has received chunk n.
  ChildProcess curl_run(curl({"--include", server_.url("/lockstep")}));
  std::vector<std::string> head;
  while (auto line = curl_run.read_line(kPatience)) {
    if (line->empty()) break;
    head.push_back(*line);
  }
  ASSERT_FALSE(head.empty());
  EXPECT_NE(head.front().find(" 200"), std::string::npos);
  const bool chunked = std::any_of(head.begin(), head.end(), [](const std::string& h) {
    return h == "Transfer-Encoding: chunked" || h == "transfer-encoding: chunked";
  });
  EXPECT_EQ(chunked, GetParam() == Protocol::Http1);
  EXPECT_EQ(curl_run.read_line(kPatience), "chunk 1");
  probe_.steps[0].set();
  EXPECT_EQ(curl_run.read_line(kPatience), "chunk 2");
  probe_.steps[1].set();
  EXPECT_EQ(curl_run.read_line(kPatience), "chunk 3");
  EXPECT_EQ(curl_run.wait(), 0);
}

TEST_P(ServerTest, TakesUploadsLargerThanEveryWindowAndDefaultLimit) {
  // curl asks for "100-continue" before so large an HTTP/1.1 body.
  const std::string file = temp_file(4 << 20);
  ChildProcess curl_run(curl({"--data-binary", "@" + file, server_.url("/digest")}));
  // 4 MiB through a sanitized build on a loaded machine has taken more than kPatience.
  EXPECT_EQ(curl_run.read_line(3 * kPatience), expected_digest_);
  EXPECT_EQ(curl_run.wait(), 0);
}

TEST_P(ServerTest, RefusesAJsonBodyOverTheLimit) {
  const std::string file = temp_file(3 << 20);
  std::vector<std::vector<std::string>> uploads = {{}};
  if (GetParam() == Protocol::Http1) uploads.push_back({"-H", "Transfer-Encoding: chunked"});
  for (auto& extra : uploads) {
    std::vector<std::string> args = {"-H",
                                     "Content-Type: application/json",
                                     "--write-out",
                                     "\n%{http_code}\n",
                                     "--data-binary",
                                     "@" + file};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(server_.url("/json"));
    ChildProcess curl_run(curl(args));
    EXPECT_EQ(curl_run.read_line(kPatience),
              "Failed to buffer the request body: length limit exceeded");
    EXPECT_EQ(curl_run.read_line(kPatience), "413");
    EXPECT_EQ(curl_run.wait(), 0);
  }
}

TEST_P(ServerTest, SendsContinueOnlyWhenTheHandlerReadsTheBody) {
  if (GetParam() == Protocol::Http2) GTEST_SKIP() << "100-continue is an HTTP/1.1 exchange";
  const std::string file = temp_file(1000);
  const auto verbose_post = [&](std::string content_type, std::string path) {
    ChildProcess curl_run(
        curl({"--verbose", "-H", "Expect: 100-continue", "--expect100-timeout", "30", "-H",
              "Content-Type: " + content_type, "--data-binary", "@" + file, server_.url(path)}));
    std::string output = curl_run.read_rest();
    EXPECT_EQ(curl_run.wait(), 0) << output;
    return output;
  };
  const std::string read = verbose_post("application/octet-stream", "/digest");
  EXPECT_NE(read.find("< HTTP/1.1 100 Continue"), std::string::npos) << read;
  EXPECT_NE(read.find(expected_digest_), std::string::npos) << read;

  const std::string refused = verbose_post("text/plain", "/json");
  EXPECT_EQ(refused.find("100 Continue"), std::string::npos) << refused;
  EXPECT_NE(refused.find("< HTTP/1.1 415"), std::string::npos) << refused;
}

// A handler that throws, or answers with a status that is none, is answered an empty 500
// in its place, and the connection serves on.
TEST_P(ServerTest, AnswersAFailedHandlerWithAnEmpty500) {
  // curl 7.88 reuses only an HTTP/1.1 connection.
  const bool then_another = GetParam() == Protocol::Http1;
  for (const std::string path : {"/throws", "/no-status"}) {
    std::vector<std::string> args = {"--write-out", "%{http_code}:%{size_download}\n",
                                     server_.url(path)};
    if (then_another) args.push_back(server_.url("/method"));
    ChildProcess curl_run(curl(args));
    EXPECT_EQ(curl_run.read_line(kPatience), "500:0") << path;
    if (then_another) {
      EXPECT_EQ(curl_run.read_line(kPatience), "GET") << path;
      EXPECT_EQ(curl_run.read_line(kPatience), "200:4") << path;
    }
    EXPECT_EQ(curl_run.wait(), 0);
  }
}

TEST_P(ServerTest, TellsTheHandlerThatTheClientLeft) {
  ChildProcess curl_run(curl({server_.url("/wait-gone")}));
  auto entered = probe_.entered.get_future();
  ASSERT_TRUE(ready_within(entered));
  curl_run.kill();
  auto left = probe_.client_left.get_future();
  EXPECT_TRUE(ready_within(left));
}

TEST_P(ServerTest, DropsTheStreamWhenTheClientLeaves) {
  ChildProcess curl_run(curl({server_.url("/endless")}));
  EXPECT_EQ(curl_run.read_line(kPatience), "tick");
  auto dropped = probe_.stream_dropped.get_future();
  EXPECT_FALSE(ready_within(dropped, 100ms));
  curl_run.kill();
  EXPECT_TRUE(ready_within(dropped));
}

TEST_P(ServerTest, AnswersHeadWithoutBodyAndKeepsExtensionMethods) {
  ChildProcess head(curl({"--head", server_.url("/peer")}));
  const std::string answer = head.read_rest();
  EXPECT_EQ(head.wait(), 0);
  EXPECT_NE(answer.find(" 200"), std::string::npos) << answer;
  EXPECT_TRUE(answer.find("content-length: ") != std::string::npos ||
              answer.find("Content-Length: ") != std::string::npos)
      << answer;
  EXPECT_EQ(answer.find("\r\n\r\n") + 4, answer.size()) << "no body after the head: " << answer;

  ChildProcess custom(curl({"--request", "PROPFIND", server_.url("/method")}));
  EXPECT_EQ(custom.read_line(kPatience), "PROPFIND");
  EXPECT_EQ(custom.wait(), 0);
}

TEST_P(ServerTest, SendsHeaderNamesAsHttp2WantsThem) {
  ChildProcess client(curl({"--include", server_.url("/named")}));
  const std::string answer = client.read_rest();
  EXPECT_EQ(client.wait(), 0);
  const bool h2 = GetParam() == Protocol::Http2;
  // HTTP/2 names are lowercase; HTTP/1.1 keeps the handler's spelling.
  EXPECT_NE(answer.find(h2 ? "\r\nx-mixed-case: One\r\n" : "\r\nX-Mixed-Case: One\r\n"),
            std::string::npos)
      << answer;
  EXPECT_NE(answer.find("\r\nx-lower: Two\r\n"), std::string::npos) << answer;
  if (h2) {
    EXPECT_EQ(answer.find("onnection:"), std::string::npos) << answer;
  }
  EXPECT_NE(answer.find("\r\n\r\nnamed\n"), std::string::npos) << answer;
}

TEST_P(ServerTest, SendsADeclaredLengthAndCutsAFailedStreamShort) {
  ChildProcess sized(curl({"--include", server_.url("/sized")}));
  const std::string answer = sized.read_rest();
  EXPECT_EQ(sized.wait(), 0) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nfirst\nsecond")) << answer;
  EXPECT_EQ(answer.find("chunked"), std::string::npos) << answer;

  // The client gets what came before the failure, then a cut-off answer: HTTP/1.1 without
  // the last chunk, HTTP/2 a reset stream (curl 7.88 drops the bytes of a reset stream, so
  // a bare client looks at that one).
  if (GetParam() == Protocol::Http1) {
    ChildProcess broken(curl({server_.url("/broken")}));
    EXPECT_EQ(broken.read_line(kPatience), "first");
    EXPECT_EQ(broken.wait(), 18);  // "transfer closed with outstanding read data remaining"
    return;
  }
  test_support::RawHttp2Client client(server_.port());
  const std::int32_t id = client.get("/broken");
  client.pump(kPatience, id);
  EXPECT_EQ(client.result(id).body, "first\n");
  EXPECT_EQ(client.result(id).error_code, static_cast<std::uint32_t>(NGHTTP2_INTERNAL_ERROR));
  EXPECT_TRUE(client.connection_open());
}

TEST_P(ServerTest, ShutdownFinishesTheAnswerInFlight) {
  ChildProcess curl_run(curl({server_.url("/lockstep")}));
  ASSERT_EQ(curl_run.read_line(kPatience), "chunk 1");
  server_.shut_down();
  // No new connections from now on, but the stream goes on to its end. The port is free
  // now: another test's server may take it and answer, but this server answers nobody new.
  ChildProcess refused(curl({server_.url("/peer")}));
  refused.wait();
  EXPECT_EQ(probe_.peer_requests, 0);
  EXPECT_FALSE(server_.stopped_within(100ms));
  probe_.steps[0].set();
  probe_.steps[1].set();
  EXPECT_EQ(curl_run.read_line(kPatience), "chunk 2");
  EXPECT_EQ(curl_run.read_line(kPatience), "chunk 3");
  EXPECT_EQ(curl_run.wait(), 0);
  EXPECT_TRUE(server_.stopped_within(kPatience));
}

TEST(Http2, StreamsOfOneConnectionDoNotWaitForEachOther) {
  if (!platform::find_program("nghttp")) GTEST_SKIP() << "nghttp is not installed";
  Probe probe;
  test_support::TestServer server(test_service(probe));
  // (stdbuf: nghttp writes each body as it arrives only with a line-buffered stdout.)
  ChildProcess nghttp({"stdbuf", "-oL", "nghttp", server.url("/block"), server.url("/fast")});
  auto blocked = probe.blocked_peer.get_future();
  ASSERT_TRUE(ready_within(blocked));
  const auto fast = nghttp.read_line(kPatience);
  EXPECT_EQ(fast, "fast " + std::to_string(blocked.get()));  // the same connection
  probe.release.set();
  EXPECT_EQ(nghttp.read_line(kPatience), "released");
  EXPECT_EQ(nghttp.wait(), 0);
}

TEST(Http2, AResetStreamEndsOnlyThatRequest) {
  Probe probe;
  test_support::TestServer server(test_service(probe));
  test_support::RawHttp2Client client(server.port());
  const std::int32_t waiting = client.get("/wait-gone");
  auto entered = probe.entered.get_future();
  while (!ready_within(entered, 10ms) && client.connection_open()) client.pump(50ms);
  ASSERT_TRUE(ready_within(entered, 0ms));

  client.reset(waiting);
  auto left = probe.client_left.get_future();
  while (!ready_within(left, 10ms) && client.connection_open()) client.pump(50ms);
  EXPECT_TRUE(ready_within(left, 0ms));

  const std::int32_t next = client.get("/fast");
  client.pump(kPatience, next);
  EXPECT_TRUE(client.connection_open());
  EXPECT_EQ(client.result(next).status, 200);
  EXPECT_TRUE(client.result(next).body.starts_with("fast "));
}

// One HTTP/2 frame as bytes.
std::string h2_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                     std::string_view payload) {
  std::string frame;
  for (const int shift : {16, 8, 0}) frame += static_cast<char>((payload.size() >> shift) & 0xff);
  frame += static_cast<char>(type);
  frame += static_cast<char>(flags);
  for (const int shift : {24, 16, 8, 0}) frame += static_cast<char>((stream >> shift) & 0xff);
  return frame + std::string(payload);
}

// A client that sends HEADERS and RST_STREAM together, never reading, must not put the
// server to work at the rate it sends. (Client libraries never send the head of a stream
// reset before it went out, so the frames are made here.)
TEST(Http2, AStreamResetInTheReadOfItsHeadGetsNoHandler) {
  constexpr std::uint8_t kHeaders = 0x1, kRstStream = 0x3, kSettings = 0x4;
  constexpr std::uint8_t kEndStream = 0x1, kEndHeaders = 0x4;
  std::atomic<int> handled = 0;
  Router router;
  router.route("GET", "/counted", [&handled](Request&) -> asio::awaitable<Response> {
    ++handled;
    co_return text_response(200, "counted\n");
  });
  test_support::TestServer server(std::move(router));

  // Each field a literal without indexing, with a new name.
  std::string head;
  for (const std::string_view field :
       {":method", "GET", ":scheme", "http", ":authority", "127.0.0.1", ":path", "/counted"}) {
    if (field.starts_with(':')) head += '\0';
    head += static_cast<char>(field.size());
    head += field;
  }
  std::string bytes = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + h2_frame(kSettings, 0, 0, "");
  std::uint32_t stream = 1;
  for (; stream < 40; stream += 2) {
    bytes += h2_frame(kHeaders, kEndHeaders | kEndStream, stream, head);
    bytes += h2_frame(kRstStream, 0, stream, std::string("\0\0\0\x08", 4));  // CANCEL
  }
  bytes += h2_frame(kHeaders, kEndHeaders | kEndStream, stream, head);
  asio::io_context io;
  auto socket = connect_to(io, server.port());
  asio::write(socket, asio::buffer(bytes));

  // Streams start in the order they came: once the last one is answered, the reset ones
  // have had their chance.
  for (;;) {
    std::array<std::uint8_t, 9> frame_head{};
    asio::read(socket, asio::buffer(frame_head));
    std::string payload((frame_head[0] << 16) | (frame_head[1] << 8) | frame_head[2], '\0');
    asio::read(socket, asio::buffer(payload));
    const std::uint32_t id =
        (frame_head[5] & 0x7fu) << 24 | frame_head[6] << 16 | frame_head[7] << 8 | frame_head[8];
    if (frame_head[3] == kHeaders && id == stream) break;
  }
  EXPECT_EQ(handled, 1);
}

TEST(Http1, ShutdownClosesAnIdleKeepAliveConnectionAtOnce) {
  Probe probe;
  test_support::TestServer server(test_service(probe));
  asio::io_context io;
  auto socket = connect_to(io, server.port());
  const std::string request = "GET /peer HTTP/1.1\r\nHost: test\r\n\r\n";
  asio::write(socket, asio::buffer(request));
  std::string answer(512, '\0');
  answer.resize(socket.read_some(asio::buffer(answer)));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_EQ(answer.find("Connection: close"), std::string::npos) << answer;

  server.shut_down();
  EXPECT_TRUE(server.stopped_within(kPatience));
  boost::system::error_code ec;
  socket.read_some(asio::buffer(answer), ec);
  EXPECT_EQ(ec, asio::error::eof);
}

// Each connection goes to the next worker in turn: as many connections as workers, twice
// over, are served on every worker's thread, in the same order both times.
TEST(Server, PlacesEachConnectionOnTheNextWorker) {
  Router router;
  router.route("GET", "/thread", [](Request&) -> asio::awaitable<Response> {
    std::ostringstream id;
    id << std::this_thread::get_id();
    co_return text_response(200, id.str());
  });
  constexpr unsigned kWorkers = 4;
  test_support::TestServer server(router, kWorkers);
  asio::io_context io;
  std::vector<std::string> threads;
  for (unsigned i = 0; i < 2 * kWorkers; ++i) {
    auto socket = connect_to(io, server.port());
    asio::write(socket, asio::buffer(std::string_view(
                            "GET /thread HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n")));
    std::string answer;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    threads.push_back(answer.substr(answer.find("\r\n\r\n") + 4));
  }
  const std::set<std::string> distinct(threads.begin(), threads.end());
  EXPECT_EQ(distinct.size(), kWorkers);
  for (unsigned i = 0; i < kWorkers; ++i) EXPECT_EQ(threads[i], threads[i + kWorkers]) << i;
}

TEST(Http2, JoinsCookieCrumbsAndSaysGoawayWhenShuttingDown) {
  Probe probe;
  test_support::TestServer server(test_service(probe));
  test_support::RawHttp2Client client(server.port());
  const std::int32_t id = client.get("/cookies", {{"cookie", "a=1"}, {"cookie", "b=2"}});
  client.pump(kPatience, id);
  EXPECT_EQ(client.result(id).body, "[a=1; b=2]");

  server.shut_down();
  client.pump(kPatience);
  EXPECT_FALSE(client.connection_open());
  EXPECT_TRUE(server.stopped_within(kPatience));
}

TEST(Http1, KeepsPipelinedBytesAndLimitsTheHead) {
  Probe probe;
  test_support::TestServer server(test_service(probe));
  asio::io_context io;
  auto socket = connect_to(io, server.port());
  const std::string pipelined =
      "GET /linger HTTP/1.1\r\nHost: t\r\n\r\nGET /peer HTTP/1.1\r\nHost: t\r\n\r\n";
  asio::write(socket, asio::buffer(pipelined));
  const std::string head_too_large =
      "GET /peer HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(70 * 1024, 'x') + "\r\n\r\n";
  asio::write(socket, asio::buffer(head_too_large));
  std::string answers;
  boost::system::error_code ec;
  char buffer[4096];
  while (!ec) answers.append(buffer, socket.read_some(asio::buffer(buffer), ec));
  EXPECT_EQ(ec, asio::error::eof);
  const std::size_t here = answers.find("\r\n\r\nhere\n");
  const std::size_t second = answers.find("HTTP/1.1 200", here);
  const std::size_t refused = answers.find("HTTP/1.1 431", second);
  EXPECT_NE(here, std::string::npos) << answers;
  EXPECT_NE(second, std::string::npos) << answers;
  EXPECT_NE(refused, std::string::npos) << answers;
}

TEST(Listener, ReportsTheOperatingSystemsBindError) {
  asio::io_context io;
  auto first = Listener::bind(io.get_executor(), "127.0.0.1", 0);
  ASSERT_TRUE(first.has_value()) << first.error();
  const auto second = Listener::bind(io.get_executor(), "127.0.0.1", first->port());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "Address already in use");
  EXPECT_FALSE(Listener::bind(io.get_executor(), "no.such.address", 0).has_value());
}

}  // namespace
}  // namespace tesmari::net
