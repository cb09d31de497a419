#include "util/warning_pace.hpp"

#include <fmt/format.h>

namespace tesmari::util {

std::optional<std::string> WarningPace::admit(Clock::time_point now) {
  if (logged_at_ && now - *logged_at_ < period_) {
    ++held_back_;
    return std::nullopt;
  }
  std::string since;
  if (held_back_ > 0) since = fmt::format(" ({} more since the last such warning)", held_back_);
  logged_at_ = now;
  held_back_ = 0;
  return since;
}

}  // namespace tesmari::util
