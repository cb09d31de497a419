#pragma once
// Captures every log event (all levels, all targets) while the object lives.

#include <string>
#include <vector>

#include "util/log.hpp"

namespace tesmari::test_support {

struct LogEvent {
  log::Level level;
  std::string target;
  std::string message;
};

class LogCapture : public log::Subscriber {
 public:
  LogCapture() : scope_(*this) {}

  bool enabled(log::Level, std::string_view) const noexcept override { return true; }
  void on_event(log::Level level, std::string_view target,
                std::string_view message) noexcept override {
    events.push_back(LogEvent{level, std::string(target), std::string(message)});
  }

  std::vector<LogEvent> events;

 private:
  log::testing::ScopedSubscriber scope_;
};

}  // namespace tesmari::test_support
