/*
 * Walks a JSON value recursively and rebuilds its arrays and objects, shortening long data URLs
 * among the string values on the way and leaving the input as it was.
 */
#include "daemon/proxy/data_url_redaction.hpp"

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace tesmari::daemon::proxy {
namespace {

// Kept from a data URL without a comma.
constexpr std::size_t kUnheadedPrefixBytes = 30;

}  // namespace

std::string elide_base64(std::string_view text) {
  if (text.size() < kMinElidedDataUrlBytes || !text.starts_with("data:")) {
    return std::string(text);
  }
  const std::size_t comma = text.find(',');
  // For a 1000-byte "data:image/png;base64,..." the comma is at 21, so 22 bytes are kept and the
  // result reads "data:image/png;base64,<base64 omitted, 1000 bytes>". Without a comma the cut may
  // fall inside a character, hence the step back to a boundary.
  const std::size_t kept = comma != std::string_view::npos
                               ? comma + 1
                               : util::floor_char_boundary(text, kUnheadedPrefixBytes);
  return fmt::format("{}<base64 omitted, {} bytes>", text.substr(0, kept), text.size());
}

nlohmann::json redact_data_urls(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return elide_base64(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      nlohmann::json copy = nlohmann::json::array();
      for (const auto& element : value) copy.push_back(redact_data_urls(element));
      return copy;
    }
    case nlohmann::json::value_t::object: {
      nlohmann::json copy = nlohmann::json::object();
      for (const auto& [name, member] : value.items()) copy[name] = redact_data_urls(member);
      return copy;
    }
    // Numbers, booleans, null and binary values hold no string to shorten.
    default:
      return value;
  }
}

}  // namespace tesmari::daemon::proxy
