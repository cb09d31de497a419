#include "platform/posix/descriptor_limit.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "platform/platform.hpp"

namespace tesmari::platform {
namespace {

// The soft limit before the first raise; RLIM_INFINITY until then.
std::atomic<rlim_t> g_soft_before{RLIM_INFINITY};

}  // namespace

std::optional<std::uint64_t> raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  if (limit.rlim_cur < limit.rlim_max) {
    const rlimit raised{.rlim_cur = limit.rlim_max, .rlim_max = limit.rlim_max};
    // A refusal (Linux refuses a limit above fs.nr_open) leaves the limit as it was.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      rlim_t unset = RLIM_INFINITY;
      g_soft_before.compare_exchange_strong(unset, limit.rlim_cur);
      limit = raised;
    }
  }
  if (limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

namespace posix {

std::optional<rlimit> children_descriptor_limit() {
  const rlim_t soft = g_soft_before;
  rlimit limit{};
  if (soft == RLIM_INFINITY || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  limit.rlim_cur = std::min(soft, limit.rlim_max);
  return limit;
}

}  // namespace posix
}  // namespace tesmari::platform
