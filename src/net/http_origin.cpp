#include "net/http_origin.hpp"

#include <charconv>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "util/ascii_case.hpp"

namespace tesmari::net {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

std::uint16_t default_port(std::string_view scheme) {
  return scheme == "https" ? 443 : 80;
}

}  // namespace

std::string HttpOrigin::text() const {
  if (port == default_port(scheme)) return fmt::format("{}://{}", scheme, host);
  return fmt::format("{}://{}:{}", scheme, host, port);
}

std::optional<HttpOrigin> http_origin(std::string_view url) {
  const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = url_part(parsed.get(), CURLUPART_SCHEME, 0);
  auto host = url_part(parsed.get(), CURLUPART_HOST, 0);
  const auto port = url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || host->empty() || !port || (*scheme != "http" && *scheme != "https")) {
    return std::nullopt;
  }
  HttpOrigin origin{std::move(*scheme), util::ascii_lowercase(*host), 0};
  const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), origin.port);
  if (error != std::errc() || end != port->data() + port->size()) return std::nullopt;
  return origin;
}

}  // namespace tesmari::net
