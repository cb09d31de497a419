#pragma once
// Headers that belong to one connection and never pass through a proxy: "connection",
// every header that a "connection" header names, "keep-alive", "proxy-connection",
// "transfer-encoding", "te", "trailer", "upgrade" and "expect".

#include <string_view>
#include <vector>

#include "net/headers.hpp"

namespace tesmari::net {

// Whether the header frames one HTTP/1.1 connection: "connection", "keep-alive",
// "proxy-connection", "transfer-encoding" or "upgrade".
bool is_connection_header(std::string_view name);

// Tells the hop-by-hop headers of one header list, which it must not outlive.
class HopByHop {
 public:
  explicit HopByHop(const Headers& headers);
  bool contains(std::string_view name) const;

 private:
  std::vector<std::string_view> named_;  // by the "connection" headers
};

// Takes the hop-by-hop headers out of `headers`, keeping the order of the others.
void remove_hop_by_hop(Headers& headers);

}  // namespace tesmari::net
