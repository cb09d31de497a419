/*
 * Builds the back-end's request from the client's: one function joins path and query, the other
 * fills in the connection details and copies the headers that pass the filters.
 */
#include "daemon/proxy/upstream_request.hpp"

#include <algorithm>

#include "net/hop_by_hop.hpp"

namespace tesmari::daemon::proxy {
namespace {

// The cast makes bytes from 128 up compare as large numbers where char is signed. An empty value
// passes.
bool is_plain_header_value(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte <= 126);
  });
}

bool is_forwarded(const net::Headers::Entry& header, bool own_authorization) {
  if (net::header_name_equals(header.name, "host") ||
      net::header_name_equals(header.name, "content-length")) {
    return false;
  }
  if (own_authorization && net::header_name_equals(header.name, "authorization")) return false;
  return is_plain_header_value(header.value);
}

}  // namespace

std::string upstream_target(std::string_view path, std::optional<std::string_view> query) {
  if (path.empty()) path = "/";
  std::string target;
  // One more byte for the "?": "/v1" with the query "a=1" reserves 3 + 4 = 7.
  target.reserve(path.size() + (query ? query->size() + 1 : 0));
  target += path;
  if (query) target.append("?").append(*query);
  return target;
}

net::UpstreamRequest build_upstream_request(std::string method, const ProxyTarget& target,
                                            std::string target_path, const net::Headers& headers,
                                            std::string body) {
  net::UpstreamRequest request;
  request.method = std::move(method);
  request.host = target.host;
  request.port = target.port;
  request.target = std::move(target_path);
  // Built from all headers before the loop, since in HTTP a Connection header may name others to
  // drop, wherever they stand.
  const net::HopByHop hop_by_hop(headers);
  request.headers.reserve(headers.size() + 1);
  for (const auto& header : headers) {
    if (!hop_by_hop.contains(header.name) && is_forwarded(header, target.bearer.has_value())) {
      request.headers.push_back({header.name, header.value});
    }
  }
  // The client's own value was filtered out above, so the two never go out together; without a
  // bearer the client's passes through.
  if (target.bearer) request.headers.push_back({"authorization", *target.bearer});
  request.body = std::move(body);
  request.pool_identity = target.upstream_identity;
  return request;
}

}  // namespace tesmari::daemon::proxy
