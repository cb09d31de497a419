#pragma once
// The origin (scheme, host and port) of an http or https URL, for telling whether two
// URLs lie on the same site.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesmari::net {

struct HttpOrigin {
  std::string scheme;      // "http" or "https"
  std::string host;        // ASCII letters in lower case; an IPv6 address in brackets
  std::uint16_t port = 0;  // as written, else the scheme's default

  // "scheme://host", with ":port" when it is not the scheme's default.
  std::string text() const;

  friend bool operator==(const HttpOrigin&, const HttpOrigin&) = default;
};

// The origin of an absolute http or https URL with a host; nothing for any other text
// (relative references, other schemes, malformed URLs).
std::optional<HttpOrigin> http_origin(std::string_view url);

}  // namespace tesmari::net
