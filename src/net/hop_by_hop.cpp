/*
 * Decides which headers of a list concern a single connection, and strips them. HopByHop splits
 * the "connection" values into tokens once, then checks each name against the fixed names before
 * walking those tokens. The tokens are views into the header values, so the list must stay
 * unchanged while a HopByHop is in use.
 */
#include "net/hop_by_hop.hpp"

#include <algorithm>
#include <vector>

namespace tesmari::net {
namespace {

// A header that always belongs to one hop; the length picks the candidates.
bool is_always_hop_by_hop(std::string_view name) {
  if (is_connection_header(name)) return true;
  switch (name.size()) {
    case 2:
      return header_name_equals(name, "te");
    case 6:
      return header_name_equals(name, "expect");
    case 7:
      return header_name_equals(name, "trailer");
    default:
      return false;
  }
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t";
  const auto first = text.find_first_not_of(kBlank);
  // Blank text gives an empty view, which connection_tokens skips.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// The header names listed by the "connection" headers (comma-separated tokens).
std::vector<std::string_view> connection_tokens(const Headers& headers) {
  std::vector<std::string_view> tokens;
  for (const std::string_view value : headers.get_all("connection")) {
    std::size_t start = 0;
    while (start <= value.size()) {
      // Without a further comma, npos is clamped to the end. For "close, x-a" (10 characters) the
      // tokens end at 5 and 10, and start becomes 11, which ends the loop.
      const auto comma = std::min(value.find(',', start), value.size());
      if (const auto token = trimmed(value.substr(start, comma - start)); !token.empty()) {
        tokens.push_back(token);
      }
      start = comma + 1;
    }
  }
  return tokens;
}

}  // namespace

// The length picks the candidates.
bool is_connection_header(std::string_view name) {
  // A name added here must go under the case of its exact length, or it is never compared.
  switch (name.size()) {
    case 7:
      return header_name_equals(name, "upgrade");
    case 10:
      return header_name_equals(name, "connection") || header_name_equals(name, "keep-alive");
    case 16:
      return header_name_equals(name, "proxy-connection");
    case 17:
      return header_name_equals(name, "transfer-encoding");
    default:
      return false;
  }
}

HopByHop::HopByHop(const Headers& headers) : named_(connection_tokens(headers)) {}

bool HopByHop::contains(std::string_view name) const {
  if (is_always_hop_by_hop(name)) return true;
  return std::ranges::any_of(
      named_, [&](std::string_view other) { return header_name_equals(name, other); });
}

void remove_hop_by_hop(Headers& headers) {
  std::vector<std::string> names;  // the verdicts need the "connection" values kept meanwhile
  {
    const HopByHop hop_by_hop(headers);
    for (const auto& header : headers) {
      if (hop_by_hop.contains(header.name)) names.push_back(header.name);
    }
  }
  // The names are copies because erasing moves the entries they came from. A repeated name is
  // harmless: its first erase removes every match and later ones find nothing.
  for (const std::string& name : names) headers.erase(name);
}

}  // namespace tesmari::net
