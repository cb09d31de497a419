// The proxy's overhead: the same requests sent straight to the fake back-end and through
// `tesmari serve` (which runs its own copy of the fake back-end from a recipe), for a
// small chat request, a body of a few MB, the first chunk of a streamed answer and a
// stream of 200 chunks. The difference between the two columns is the proxy's cost.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "net/http_client.hpp"
#include "net/http_message.hpp"
#include "platform/process.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tesmari::net::HttpClient;
using tesmari::net::HttpRequest;

constexpr int kStreamEvents = 200;
constexpr std::size_t kLargeBodyBytes = 4 * 1024 * 1024;

std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The fake back-end on its own port and the daemon in front of a copy of it, both
// stopped (with their trees) and their folder removed when the object goes.
class ProxyRig {
 public:
  ProxyRig() {
    char pattern[] = "/tmp/tesmari-proxy-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    const std::string fake = fmt::format("{}/tests/fake_backend", TESMARI_BINARY_DIR);
    write_file(root_ / "config/config.toml",
               fmt::format("[daemon]\nvllm_port = {}\n\n[timeouts]\nhealth_check_interval_ms = "
                           "50\n\n[paths]\nllama-server = \"{}\"\n",
                           free_port(), fake));
    write_file(root_ / "config/recipes/bench.toml",
               fmt::format("backend = \"llama-cpp\"\nmodel = \"bench-model\"\ncaps = "
                           "[\"reasoning\"]\n\n[env]\nFAKE_BACKEND_SSE_EVENTS = \"{}\"\n",
                           kStreamEvents));
    fake_port_ = free_port();
    tesmari::platform::SpawnRequest fake_request;
    fake_request.program = fake;
    fake_request.args = {"--port", std::to_string(fake_port_), "--fake-sse-events",
                         std::to_string(kStreamEvents)};
    fake_ = spawn(std::move(fake_request));
    daemon_port_ = free_port();
    tesmari::platform::SpawnRequest daemon_request;
    daemon_request.program = fmt::format("{}/tesmari", TESMARI_BINARY_DIR);
    daemon_request.args = {"serve", "--port", std::to_string(daemon_port_)};
    daemon_request.env = {{"TESMARI_CONFIG_DIR", (root_ / "config").string()},
                          {"TESMARI_SYSTEM_DIR", (root_ / "system").string()},
                          {"HOME", (root_ / "home").string()},
                          {"TESMARI_LOG", "tesmari=warn"}};
    daemon_ = spawn(std::move(daemon_request));
    wait_until_answering(url(Path::Direct, "/health"));
    wait_until_answering(fmt::format("http://127.0.0.1:{}/api/status", daemon_port_));
    // The first request through the daemon loads the model.
    (void)HttpClient().send(HttpRequest::post_json(url(Path::Proxy, "/v1/chat/completions"),
                                                   chat_body("warm up", false)));
  }

  // The daemon stops its own back-end on a graceful signal; it is waited for (10 s at
  // most) before the rest is killed.
  ~ProxyRig() {
    tesmari::platform::signal_process_tree(daemon_->id(), tesmari::platform::TreeSignal::Graceful);
    for (int attempt = 0; attempt < 200; ++attempt) {
      const auto exited = daemon_->try_wait();
      if (!exited || *exited) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  enum class Path { Direct, Proxy };

  std::string url(Path path, std::string_view target) const {
    return fmt::format("http://127.0.0.1:{}{}", path == Path::Direct ? fake_port_ : daemon_port_,
                       target);
  }

  static std::string chat_body(std::string_view prompt, bool stream) {
    return fmt::format(
        R"({{"model":"bench-model","stream":{},"messages":[{{"role":"user","content":"{}"}}]}})",
        stream, prompt);
  }

 private:
  tesmari::platform::ChildProcess spawn(tesmari::platform::SpawnRequest request) {
    request.output = tesmari::platform::OutputMode::Null;
    auto child = tesmari::platform::ChildProcess::spawn(io_.get_executor(), request);
    if (!child) throw std::runtime_error("cannot start " + request.program);
    return std::move(*child);
  }

  static void wait_until_answering(const std::string& url) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (HttpClient().send(HttpRequest::get(url))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("no answer from " + url);
  }

  asio::io_context io_;
  fs::path root_;
  std::uint16_t fake_port_ = 0;
  std::uint16_t daemon_port_ = 0;
  std::optional<tesmari::platform::ChildProcess> fake_;
  std::optional<tesmari::platform::ChildProcess> daemon_;
};

ProxyRig& rig() {
  static ProxyRig instance;
  return instance;
}

ProxyRig::Path path_of(const benchmark::State& state) {
  return state.range(0) == 0 ? ProxyRig::Path::Direct : ProxyRig::Path::Proxy;
}

void send_or_fail(benchmark::State& state, const HttpClient& client, const HttpRequest& request) {
  const auto answer = client.send(request);
  if (!answer || answer->status != 200) state.SkipWithError("request failed");
}

void BM_ChatRequest(benchmark::State& state) {
  const HttpClient client;
  const HttpRequest request = HttpRequest::post_json(
      rig().url(path_of(state), "/v1/chat/completions"), ProxyRig::chat_body("hello", false));
  for (auto _ : state) send_or_fail(state, client, request);
}

void BM_LargeBody(benchmark::State& state) {
  const HttpClient client(tesmari::net::HttpClientOptions{.max_body_bytes = 4 * kLargeBodyBytes});
  const HttpRequest request =
      HttpRequest::post_json(rig().url(path_of(state), "/v1/chat/completions"),
                             ProxyRig::chat_body(std::string(kLargeBodyBytes, 'x'), false));
  for (auto _ : state) send_or_fail(state, client, request);
  // The body goes up and its echo comes back.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kLargeBodyBytes));
}

// Time to the first chunk of a streamed answer (the client hangs up after it).
void BM_StreamFirstChunk(benchmark::State& state) {
  const HttpClient client;
  const HttpRequest request = HttpRequest::post_json(
      rig().url(path_of(state), "/v1/chat/completions"), ProxyRig::chat_body("hello", true));
  for (auto _ : state) {
    bool got_chunk = false;
    (void)client.send_streaming(request, [&](const auto&, std::string_view) {
      got_chunk = true;
      return false;
    });
    if (!got_chunk) state.SkipWithError("no chunk");
  }
}

// A whole stream of kStreamEvents chunks; items per second are chunks per second.
void BM_StreamChunks(benchmark::State& state) {
  const HttpClient client;
  const HttpRequest request = HttpRequest::post_json(
      rig().url(path_of(state), "/v1/chat/completions"), ProxyRig::chat_body("hello", true));
  for (auto _ : state) {
    const auto head =
        client.send_streaming(request, [](const auto&, std::string_view) { return true; });
    if (!head || head->status != 200) state.SkipWithError("stream failed");
  }
  state.SetItemsProcessed(state.iterations() * kStreamEvents);
}

// Argument 0: straight to the fake back-end; 1: through the proxy.
BENCHMARK(BM_ChatRequest)->ArgName("proxy")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LargeBody)->ArgName("proxy")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamFirstChunk)->ArgName("proxy")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamChunks)->ArgName("proxy")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
