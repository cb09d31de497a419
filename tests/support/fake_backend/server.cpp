#include "server.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "answers.hpp"
#include "canned.hpp"
#include "music.hpp"
#include "net/completion_tokens.hpp"

namespace fake_backend {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using nlohmann::json;

namespace {

// Appends `line` and a line feed to the file at `path`, one whole line at a time across the
// worker threads: Windows' C runtime appends by a seek to the end and a write, so two
// threads at once would write over each other's line. Binary: the scripts compare the
// bytes, with the same line ends on every system.
void append_line(const std::string& path, std::string_view line) {
  static std::mutex appending;
  const std::lock_guard lock(appending);
  std::ofstream(path, std::ios::app | std::ios::binary) << line << '\n';
}

constexpr std::uint64_t kBodyLimit = 256ull * 1024 * 1024;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kReadRoom = 64 * 1024;

using Request = http::request<http::string_body>;

struct Reply {
  http::status status = http::status::ok;
  json body;
};

json models_body(const Settings& settings) {
  return {{"object", "list"},
          {"data", json::array({{{"id", settings.text("model-id", "fake-model")},
                                 {"object", "model"},
                                 {"owned_by", "fake"},
                                 {"max_model_len", settings.number("context", 4096)}}})}};
}

// The request as it arrived, for tests that check what a proxy forwarded.
json echo_of(const Request& request) {
  json headers = json::object();
  for (const auto& field : request) {
    std::string name(field.name_string());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    headers[name] = std::string(field.value());
  }
  return {{"echo_target", std::string(request.target())},
          {"echo_headers", std::move(headers)},
          {"echo_body", request.body()}};
}

// Whether a chat request carries an image or a video part.
bool has_media(const json& chat) {
  if (!chat.contains("messages") || !chat["messages"].is_array()) return false;
  for (const json& message : chat["messages"]) {
    if (!message.is_object() || !message.contains("content") || !message["content"].is_array())
      continue;
    for (const json& part : message["content"]) {
      if (!part.is_object() || !part.contains("type") || !part["type"].is_string()) continue;
      const auto type = part["type"].get<std::string>();
      if (type.find("image") != std::string::npos || type.find("video") != std::string::npos)
        return true;
    }
  }
  return false;
}

json echoing_completion(const Settings& settings, const Request& request) {
  json body = completion(settings);
  body.update(echo_of(request));
  return body;
}

asio::awaitable<bool> send_text(beast::tcp_stream& stream, const Request& request,
                                http::status status, std::string body,
                                std::string_view content_type = "application/json") {
  http::response<http::string_body> response{status, request.version()};
  response.set(http::field::content_type, content_type);
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  response.prepare_payload();
  auto [ec, n] = co_await http::async_write(stream, response, tesmari::net::kUseTuple);
  co_return !ec;
}

asio::awaitable<bool> send(beast::tcp_stream& stream, const Request& request, const Reply& reply) {
  co_return co_await send_text(stream, request, reply.status, reply.body.dump());
}

asio::awaitable<bool> send_error(beast::tcp_stream& stream, const Request& request, unsigned status,
                                 std::string body) {
  co_return co_await send_text(stream, request, static_cast<http::status>(status), std::move(body),
                               "text/plain");
}

asio::awaitable<void> wait_forever() {
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           asio::steady_timer::time_point::max());
  co_await timer.async_wait(tesmari::net::kUseTuple);
}

// The lines of the file at `path` (none while it cannot be read).
std::uint64_t line_count(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return static_cast<std::uint64_t>(
      std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

// Waits until the file at `path` holds at least `lines` lines.
asio::awaitable<void> wait_for_lines(asio::steady_timer& timer, const std::string& path,
                                     std::uint64_t lines) {
  while (line_count(path) < lines) {
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(tesmari::net::kUseTuple);
  }
}

// Streams `sse-events` chunks, `sse-delay-ms` apart, then "[DONE]"; the first chunk
// carries the echo. With `sse-wait-file`, chunk N (from 1) waits until that file holds N
// lines: a reader that writes a line for each chunk it has seen receives each only after
// the one before it. Crashes the whole process or stalls forever after the given count.
asio::awaitable<bool> stream_completion(beast::tcp_stream& stream, const Request& request,
                                        const Settings& settings) {
  http::response<http::empty_body> head{http::status::ok, request.version()};
  head.set(http::field::content_type, "text/event-stream");
  head.set(http::field::cache_control, "no-cache");
  head.keep_alive(request.keep_alive());
  head.chunked(true);
  http::response_serializer<http::empty_body> serializer{head};
  if (auto [ec, n] = co_await http::async_write_header(stream, serializer, tesmari::net::kUseTuple);
      ec)
    co_return false;

  const auto events = settings.number("sse-events", 3);
  const auto delay = std::chrono::milliseconds(settings.number("sse-delay-ms", 0));
  const auto crash_after = settings.number("crash-after-events");
  const auto stall_after = settings.number("stall-after-events");
  const auto wait_file = settings.get("sse-wait-file");
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (std::uint64_t i = 0; i < events; ++i) {
    if (crash_after && i == *crash_after) std::_Exit(1);
    if (stall_after && i == *stall_after) co_await wait_forever();
    if (wait_file) co_await wait_for_lines(pause, *wait_file, i);
    if (i > 0 && delay.count() > 0) {
      pause.expires_after(delay);
      co_await pause.async_wait(tesmari::net::kUseTuple);
    }
    json data = chunk(settings, i);
    if (i == 0) data.update(echo_of(request));
    const std::string event = sse_event(data);
    if (auto [ec, n] = co_await asio::async_write(stream, http::make_chunk(asio::buffer(event)),
                                                  tesmari::net::kUseTuple);
        ec) {
      co_return false;
    }
  }
  const std::string done = "data: [DONE]\n\n";
  if (auto [ec, n] = co_await asio::async_write(stream, http::make_chunk(asio::buffer(done)),
                                                tesmari::net::kUseTuple);
      ec) {
    co_return false;
  }
  auto [ec, n] =
      co_await asio::async_write(stream, http::make_chunk_last(), tesmari::net::kUseTuple);
  co_return !ec;
}

Reply route(const Request& request, const Settings& settings) {
  const std::string_view target(request.target().data(), request.target().size());
  const std::string_view path = target.substr(0, target.find('?'));
  const bool healthy = !settings.is_on("never-healthy");
  const auto context = settings.number("context", 4096);
  if (path == "/health" && !settings.is_on("no-health-route")) {
    if (!healthy) return {http::status::service_unavailable, {{"status", "loading"}}};
    return {http::status::ok, {{"status", "ok"}}};
  }
  if (path == "/v1/models") {
    if (!healthy) return {http::status::service_unavailable, {{"error", "loading"}}};
    if (const auto key = settings.get("api-key");
        key && request[http::field::authorization] != "Bearer " + *key) {
      return {http::status::unauthorized, {{"error", "missing or wrong API key"}}};
    }
    return {http::status::ok, models_body(settings)};
  }
  if (path == "/props")
    return {http::status::ok, {{"default_generation_settings", {{"n_ctx", context}}}}};
  if (path == "/get_server_info") {
    return {http::status::ok, {{"max_req_input_len", context}, {"max_total_num_tokens", context}}};
  }
  return {http::status::not_found, {{"error", "not found"}}};
}

// The answer to a chat request that is not streamed, or nothing when it is.
std::optional<Reply> chat_reply(const Request& request, const Settings& settings) {
  const json chat = json::parse(request.body(), nullptr, false);
  if (chat.is_discarded() || !chat.is_object()) {
    return Reply{http::status::bad_request, {{"error", "invalid JSON"}}};
  }
  if (settings.is_on("reject-media") && has_media(chat)) {
    return Reply{http::status::bad_request, {{"error", {{"message", "media is not supported"}}}}};
  }
  if (chat.value("stream", false)) return std::nullopt;
  return Reply{http::status::ok, echoing_completion(settings, request)};
}

// With the switch raw-answers, the bytes that a chat request asks to be answered with:
// the string member "raw_answer" of its JSON body.
std::optional<std::string> raw_answer(const Request& request, const Settings& settings) {
  if (!settings.is_on("raw-answers")) return std::nullopt;
  const json chat = json::parse(request.body(), nullptr, false);
  if (!chat.is_object() || !chat.contains("raw_answer") || !chat["raw_answer"].is_string()) {
    return std::nullopt;
  }
  return chat["raw_answer"].get<std::string>();
}

// Whether the head of the raw answer `bytes` says "connection: close" (in any case).
bool closes_after(std::string_view bytes) {
  std::string head(bytes.substr(0, bytes.find("\r\n\r\n")));
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head.find("\r\nconnection: close") != std::string::npos;
}

asio::awaitable<void> pause_for(std::chrono::milliseconds duration) {
  asio::steady_timer pause(co_await asio::this_coro::executor, duration);
  co_await pause.async_wait(tesmari::net::kUseTuple);
}

// Answers `request`, the first of its connection unless `reused`; false when the
// connection is to close.
asio::awaitable<bool> handle(beast::tcp_stream& stream, const Request& request,
                             const Settings& settings, bool reused) {
  const std::string_view target(request.target().data(), request.target().size());
  if (request.method() == http::verb::post) {
    if (auto music = music_answer(settings, target, request.body())) {
      co_return co_await send_text(stream, request, static_cast<http::status>(music->status),
                                   std::move(music->body));
    }
  }
  if (request.method() != http::verb::post || !target.starts_with("/v1/chat/completions")) {
    const Reply reply = route(request, settings);
    co_return co_await send(stream, request, reply);
  }
  if (const auto body_file = settings.get("chat-body-file")) append_line(*body_file, request.body());
  if (const auto hang_up = settings.number("hang-up-reused-ms"); hang_up && reused) {
    co_await pause_for(std::chrono::milliseconds(*hang_up));
    if (settings.is_on("hang-up-reset")) {
      // A zero linger time makes the close a reset.
      beast::error_code ignored;
      stream.socket().set_option(asio::socket_base::linger(true, 0), ignored);
      stream.socket().close(ignored);
    }
    co_return false;
  }
  if (const auto delay = settings.number("chat-delay-ms")) {
    co_await pause_for(std::chrono::milliseconds(*delay));
  }
  if (const auto status = settings.number("chat-error-status")) {
    co_return co_await send_error(stream, request, static_cast<unsigned>(*status),
                                  settings.text("chat-error-body", ""));
  }
  if (const auto raw = raw_answer(request, settings)) {
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(*raw), tesmari::net::kUseTuple);
    co_return !ec && !closes_after(*raw);
  }
  const std::optional<Reply> reply = chat_reply(request, settings);
  if (!reply) co_return co_await stream_completion(stream, request, settings);
  if (!co_await send(stream, request, *reply)) co_return false;
  if (const auto stray = settings.number("stray-answer-ms")) {
    co_await pause_for(std::chrono::milliseconds(*stray));
    co_return co_await send(stream, request, *reply);
  }
  co_return true;
}

bool is_chat(const http::request_parser<http::empty_body>& header) {
  const auto& request = header.get();
  return request.method() == http::verb::post &&
         std::string_view(request.target().data(), request.target().size())
             .starts_with("/v1/chat/completions");
}

asio::awaitable<void> session(tcp::socket socket, const Settings& settings,
                              const CannedAnswers* canned) {
  socket.set_option(tcp::no_delay(true));
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  // Beast reads at most the buffer's free room at a time: room for large reads.
  buffer.reserve(kReadRoom);
  for (bool reused = false;; reused = true) {
    http::request_parser<http::empty_body> header;
    header.header_limit(kHeaderLimit);
    header.body_limit(kBodyLimit);
    if (auto [ec, n] =
            co_await http::async_read_header(stream, buffer, header, tesmari::net::kUseTuple);
        ec)
      break;
    if (canned && is_chat(header)) {
      if (!co_await canned->answer(stream, buffer, std::move(header))) break;
      continue;
    }
    http::request_parser<http::string_body> parser(std::move(header));
    parser.body_limit(kBodyLimit);
    if (auto [ec, n] = co_await http::async_read(stream, buffer, parser, tesmari::net::kUseTuple);
        ec)
      break;
    const Request request = parser.release();
    if (!co_await handle(stream, request, settings, reused) || !request.keep_alive()) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

asio::awaitable<void> serve(tcp::acceptor acceptor, const Settings& settings,
                            const CannedAnswers* canned,
                            std::span<asio::io_context* const> workers) {
  for (std::size_t next = 0;; next = (next + 1) % workers.size()) {
    asio::io_context& worker = *workers[next];
    auto [ec, socket] = co_await acceptor.async_accept(worker, tesmari::net::kUseTuple);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;
    asio::co_spawn(worker, session(std::move(socket), settings, canned), asio::detached);
  }
}

}  // namespace fake_backend
