/*
 * Looks a noted token up by its start address with a binary search, which works because tokens are
 * noted in text order, so their addresses ascend.
 */
#include "daemon/proxy/long_string_index.hpp"

#include <algorithm>
#include <functional>

namespace tesmari::daemon::proxy {

const LongStringIndex::Entry* LongStringIndex::find_noted(const char* start) const {
  const auto found = std::ranges::lower_bound(entries_, start, std::less<>(),
                                              [](const Entry& e) { return e.token.data(); });
  return found != entries_.end() && found->token.data() == start ? &*found : nullptr;
}

}  // namespace tesmari::daemon::proxy
