#include "net/http_client.hpp"

#include <array>
#include <charconv>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "platform/platform.hpp"

namespace tesmari::net {

namespace {

// Hosts that never go through a proxy, whatever the environment says.
constexpr std::string_view kDirectHosts = "127.0.0.1,localhost,::1";

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl replaces the environment's no_proxy with CURLOPT_NOPROXY, so the list keeps the
// environment's entries and adds the loopback hosts.
std::string no_proxy_list() {
  std::optional<std::string> configured = platform::get_env("no_proxy");
  if (!configured || configured->empty()) configured = platform::get_env("NO_PROXY");
  const std::string_view entries = configured ? std::string_view(*configured) : "";
  if (entries == "*") return "*";
  if (entries.empty()) return std::string(kDirectHosts);
  return fmt::format("{},{}", entries, kDirectHosts);
}

std::string_view trim_line_space(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one exchange has received so far. libcurl reports the head of every response it
// reads (interim 1xx answers and followed redirects too); only the last one is kept.
struct Transfer {
  explicit Transfer(const HttpClient::ChunkHandler& handler) : on_chunk(handler) {}

  const HttpClient::ChunkHandler& on_chunk;
  HttpResponseHead head;
  bool head_final = false;
  bool stopped = false;

  void on_status_line(std::string_view line) {
    head = {};
    head_final = false;
    // "HTTP/1.1 200 OK" or "HTTP/2 200"
    const auto code_start = line.find(' ');
    if (code_start == std::string_view::npos) return;
    std::string_view rest = line.substr(code_start + 1);
    std::from_chars(rest.data(), rest.data() + rest.size(), head.status);
    const auto reason_start = rest.find(' ');
    head.reason = reason_phrase(head.status, reason_start == std::string_view::npos
                                                 ? ""
                                                 : trim_line_space(rest.substr(reason_start)));
  }

  void on_header_line(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      on_status_line(line);
    } else if (line.empty()) {
      // The blank line ends a head; interim answers and followed redirects are not final.
      head_final = head.status >= 200 && !(is_redirect(head.status) && head.header("location"));
    } else if (!head_final) {  // later lines are trailers
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) return;
      head.headers.push_back({std::string(trim_line_space(line.substr(0, colon))),
                              std::string(trim_line_space(line.substr(colon + 1)))});
    }
  }
};

size_t header_callback(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  transfer.on_header_line(line);
  return size * count;
}

size_t body_callback(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.head_final = true;
  if (!transfer.on_chunk(transfer.head, std::string_view(data, size * count))) {
    transfer.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return size * count;
}

HttpErrorKind error_kind(CURLcode code, const Transfer& transfer) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::Timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpErrorKind::Connect;
    case CURLE_WRITE_ERROR:
      return transfer.stopped ? HttpErrorKind::Aborted : HttpErrorKind::Transport;
    default:
      return HttpErrorKind::Transport;
  }
}

std::string header_line(const HttpHeader& header) {
  // libcurl drops a header given as "Name:"; "Name;" sends it with an empty value.
  if (header.value.empty()) return header.name + ";";
  return header.name + ": " + header.value;
}

std::expected<HttpResponseHead, HttpError> perform(const HttpRequest& request,
                                                   const HttpClientOptions& options,
                                                   const HttpClient::ChunkHandler& on_chunk) {
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl)
    return std::unexpected(HttpError{HttpErrorKind::Transport, "cannot create a libcurl handle"});
  CURL* handle = curl.get();

  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                      &curl_slist_free_all);
  auto add_header = [&](const std::string& line) {
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  for (const auto& header : request.headers) add_header(header_line(header));
  // No "Expect: 100-continue" round trip before larger bodies.
  add_header("Expect:");

  const std::string no_proxy = no_proxy_list();
  std::array<char, CURL_ERROR_SIZE> error_text{};
  Transfer transfer(on_chunk);

  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  if (options.timeout) {
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));
  }
  if (request.method == HttpMethod::Post) {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &header_callback);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &body_callback);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text.data());

  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) {
    std::string message = error_text[0] != '\0' ? error_text.data() : curl_easy_strerror(code);
    return std::unexpected(
        HttpError{error_kind(code, transfer), std::move(message), transfer.head_final});
  }
  return std::move(transfer.head);
}

}  // namespace

HttpRequest HttpRequest::get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

HttpRequest HttpRequest::post_json(std::string url, std::string json) {
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = std::move(url);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(json);
  return request;
}

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) const {
  std::string body;
  bool too_large = false;
  auto head = perform(request, options_, [&](const HttpResponseHead&, std::string_view chunk) {
    if (chunk.size() > options_.max_body_bytes - body.size()) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  });
  if (!head) {
    if (too_large) {
      return std::unexpected(HttpError{
          HttpErrorKind::BodyTooLarge,
          fmt::format("response body is larger than {} bytes", options_.max_body_bytes), true});
    }
    return std::unexpected(std::move(head.error()));
  }
  HttpResponse response;
  static_cast<HttpResponseHead&>(response) = std::move(*head);
  response.body = std::move(body);
  return response;
}

std::expected<HttpResponseHead, HttpError> HttpClient::send_streaming(
    const HttpRequest& request, const ChunkHandler& on_chunk) const {
  return perform(request, options_, on_chunk);
}

}  // namespace tesmari::net
