#include "net/http_message.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>

namespace tesmari::net {

namespace http = boost::beast::http;

std::optional<std::string_view> HttpResponseHead::header(std::string_view name) const {
  for (const auto& header : headers) {
    if (boost::beast::iequals(header.name, name)) return header.value;
  }
  return std::nullopt;
}

std::string reason_phrase(unsigned status, std::string_view received) {
  if (http::int_to_status(status) == http::status::unknown) return std::string(received);
  return std::string(http::obsolete_reason(http::int_to_status(status)));
}

}  // namespace tesmari::net
