#pragma once
// Records the log events of a test, with the time each arrived.

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "util/log.hpp"

namespace tesmari::test_support {

class LogCapture : public log::Subscriber {
 public:
  struct Event {
    log::Level level;
    std::string target;
    std::string message;
    std::chrono::steady_clock::time_point at;
  };

  // Records events of `least` and the levels above it (every event by default).
  explicit LogCapture(log::Level least = log::Level::Trace) : least_(least), scope_(*this) {}

  bool enabled(log::Level level, std::string_view) const noexcept override {
    return level >= least_;
  }
  void on_event(log::Level level, std::string_view target,
                std::string_view message) noexcept override;

  std::vector<Event> events() const;
  std::vector<std::string> messages() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;  // guarded by mutex_
  log::Level least_;
  log::testing::ScopedSubscriber scope_;
};

}  // namespace tesmari::test_support
