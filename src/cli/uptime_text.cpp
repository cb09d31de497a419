#include "cli/uptime_text.hpp"

#include <fmt/format.h>

namespace tesmari::cli {

std::string uptime_text(std::uint64_t seconds) {
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) return fmt::format("{}m {}s", seconds / 60, seconds % 60);
  return fmt::format("{}h {}m", seconds / 3600, (seconds % 3600) / 60);
}

}  // namespace tesmari::cli
