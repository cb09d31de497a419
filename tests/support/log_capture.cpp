#include "support/log_capture.hpp"

namespace tesmari::test_support {

void LogCapture::on_event(log::Level level, std::string_view target,
                          std::string_view message) noexcept {
  std::lock_guard lock(mutex_);
  events_.push_back(
      Event{level, std::string(target), std::string(message), std::chrono::steady_clock::now()});
}

std::vector<LogCapture::Event> LogCapture::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  for (const auto& event : events()) out.push_back(event.message);
  return out;
}

}  // namespace tesmari::test_support
