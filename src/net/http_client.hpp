#pragma once
// The blocking HTTP client (libcurl) used by the command-line commands and for outbound
// requests: the model hub, documentation pages, ComfyUI. Plain HTTP and HTTPS (the system's
// certificate store), redirects followed, proxies taken from the standard environment
// variables (http_proxy, https_proxy, all_proxy, no_proxy) except for 127.0.0.1, localhost
// and ::1, which are always reached directly.
//
// Safe for concurrent use: every request runs on its own libcurl handle, so a client can be
// shared between threads. A call blocks its thread until the exchange ends; inside the
// daemon run it through http_client_async.hpp.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_message.hpp"

namespace tesmari::net {

enum class HttpMethod { Get, Post };

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;  // sent with POST

  static HttpRequest get(std::string url);
  // POST with `json` as the body and "Content-Type: application/json".
  static HttpRequest post_json(std::string url, std::string json);
};

inline constexpr std::size_t kDefaultMaxBodyBytes = 16 * 1024 * 1024;

struct HttpClientOptions {
  // Limit for the whole exchange (connecting, sending, the answer and its body); none when
  // unset.
  std::optional<std::chrono::milliseconds> timeout = std::nullopt;
  // The largest body that `send` reads; a larger one fails with BodyTooLarge.
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
};

class HttpClient {
 public:
  HttpClient() = default;
  explicit HttpClient(HttpClientOptions options) : options_(options) {}

  // Sends the request and reads the whole answer. Any status is an answer; only transport
  // failures are errors.
  std::expected<HttpResponse, HttpError> send(const HttpRequest& request) const;

  // Called for each piece of the body as it arrives, with the response head; returns false
  // to stop reading (the call then fails with Aborted).
  using ChunkHandler = std::function<bool(const HttpResponseHead& head, std::string_view chunk)>;

  // Sends the request and hands the body to `on_chunk` piece by piece, without a size cap.
  // Returns the head once the body has ended; an error after the head has arrived has
  // `head_received` set.
  std::expected<HttpResponseHead, HttpError> send_streaming(const HttpRequest& request,
                                                            const ChunkHandler& on_chunk) const;

 private:
  HttpClientOptions options_;
};

}  // namespace tesmari::net
