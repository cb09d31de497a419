/*
 * Binary searches by start address over the noted strings and containers, relying on both lists
 * being in text order.
 */
#include "daemon/proxy/token_index.hpp"

#include <algorithm>
#include <functional>

namespace tesmari::daemon::proxy {

const TokenIndex::Entry* TokenIndex::find_noted(const char* start) const {
  const auto found = std::ranges::lower_bound(entries_, start, std::less<>(),
                                              [](const Entry& e) { return e.token.data(); });
  // The search yields the first entry at or after `start`, so a pointer inside a token lands on a
  // later one.
  return found != entries_.end() && found->token.data() == start ? &*found : nullptr;
}

std::size_t TokenIndex::find_container_length(const char* start) const {
  const auto found = std::ranges::lower_bound(containers_, start, std::less<>(), &Container::start);
  return found != containers_.end() && found->start == start ? found->length : 0;
}

}  // namespace tesmari::daemon::proxy
