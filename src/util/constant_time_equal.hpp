#pragma once
// Comparing secrets without telling, by the time taken, how much of them matched.

#include <string_view>

namespace tesmari::util {

// Whether `a` and `b` hold the same bytes. Equal lengths take the same time whatever the
// bytes; the length itself is not treated as secret.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace tesmari::util
