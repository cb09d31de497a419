/*
 * Tests an answer head against a short list of reasons to refuse it and returns the first that
 * applies, as text. Status checks come first; headers are looked at only for a 204, whatever their
 * letter case or order allows.
 */
#include "net/relayable_head.hpp"

#include <string_view>

#include <fmt/format.h>

#include "net/headers.hpp"

namespace tesmari::net {
namespace {

constexpr unsigned kSwitchingProtocols = 101;
constexpr unsigned kNoContent = 204;
constexpr unsigned kFirstStatus = 100;
constexpr unsigned kLastStatus = 599;

// Whether a Content-Length value (a comma-separated list of equal lengths) declares 0.
bool declares_no_length(std::string_view value) {
  // "0" and "0, 0" pass; "10" fails on its 1, and an empty value fails for want of a 0.
  return value.find('0') != std::string_view::npos &&
         value.find_first_not_of("0, \t") == std::string_view::npos;
}

}  // namespace

std::optional<std::string> why_not_relayable(const HttpResponseHead& head) {
  // 101 lies inside the accepted range, so it needs a test of its own.
  if (head.status == kSwitchingProtocols) {
    return "101 Switching Protocols to a request that asked for no upgrade";
  }
  if (head.status < kFirstStatus || head.status > kLastStatus) {
    return fmt::format("status {} lies outside 100 to 599", head.status);
  }
  if (head.status != kNoContent) return std::nullopt;
  for (const auto& header : head.headers) {
    if (header_name_equals(header.name, "transfer-encoding")) {
      return fmt::format("204 No Content with Transfer-Encoding: {}", header.value);
    }
    if (header_name_equals(header.name, "content-length") && !declares_no_length(header.value)) {
      return fmt::format("204 No Content with Content-Length: {}", header.value);
    }
  }
  return std::nullopt;
}

}  // namespace tesmari::net
