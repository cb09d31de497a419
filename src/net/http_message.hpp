#pragma once
// Values shared by the HTTP clients (libcurl in http_client.hpp, the loopback client in
// upstream_client.hpp): headers, response heads and bodies, and transport errors.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmari::net {

struct HttpHeader {
  std::string name;
  std::string value;

  bool operator==(const HttpHeader&) const = default;
};

struct HttpResponseHead {
  unsigned status = 0;
  // The standard reason phrase of the status; the server's own phrase for a status that
  // has none.
  std::string reason;
  // In the order received; a repeated header appears once per value.
  std::vector<HttpHeader> headers;

  // The first value of the header `name` (compared without regard to ASCII case).
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpResponse : HttpResponseHead {
  std::string body;
};

enum class HttpErrorKind {
  Connect,       // no connection: refused, unreachable, name not resolved
  Timeout,       // the request's time limit passed
  BodyTooLarge,  // the body is larger than the caller's cap
  Aborted,       // stopped by the caller: cancelled, or a chunk handler asked to stop
  Transport,     // any other failure: reset, malformed answer, TLS
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Transport;
  std::string message;
  // True when the failure came after the final response head had arrived (while the body
  // was read).
  bool head_received = false;

  bool is_timeout() const { return kind == HttpErrorKind::Timeout; }
};

// The standard reason phrase of `status`, or `received` when the status has none.
std::string reason_phrase(unsigned status, std::string_view received);

}  // namespace tesmari::net
