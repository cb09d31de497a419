#include "net/hop_by_hop.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace tesmari::net {
namespace {

constexpr std::array<std::string_view, 8> kHopByHop = {
    "connection", "keep-alive", "proxy-connection", "transfer-encoding",
    "te",         "trailer",    "upgrade",          "expect"};

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// The header names listed by the "connection" headers (comma-separated tokens).
std::vector<std::string_view> connection_tokens(const Headers& headers) {
  std::vector<std::string_view> tokens;
  for (const std::string_view value : headers.get_all("connection")) {
    std::size_t start = 0;
    while (start <= value.size()) {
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

HopByHop::HopByHop(const Headers& headers) : named_(connection_tokens(headers)) {}

bool HopByHop::contains(std::string_view name) const {
  const auto matches = [&](std::string_view other) { return header_name_equals(name, other); };
  return std::ranges::any_of(kHopByHop, matches) || std::ranges::any_of(named_, matches);
}

void remove_hop_by_hop(Headers& headers) {
  std::vector<std::string> names;  // the verdicts need the "connection" values kept meanwhile
  {
    const HopByHop hop_by_hop(headers);
    for (const auto& header : headers) {
      if (hop_by_hop.contains(header.name)) names.push_back(header.name);
    }
  }
  for (const std::string& name : names) headers.erase(name);
}

}  // namespace tesmari::net
