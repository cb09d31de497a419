#include "util/log.hpp"

#include <atomic>

namespace tesmari::log {
namespace {
// Installed subscribers are never freed: events may be in flight on any thread
// until the process ends.
std::atomic<Subscriber*> g_subscriber{nullptr};
std::atomic<bool> g_installed{false};
}  // namespace

std::string_view level_label(Level level) noexcept {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
  }
  return "?????";
}

bool install(std::unique_ptr<Subscriber> subscriber) {
  if (g_installed.exchange(true)) return false;
  g_subscriber.store(subscriber.release(), std::memory_order_release);
  return true;
}

bool enabled(Level level, std::string_view target) noexcept {
  const Subscriber* s = g_subscriber.load(std::memory_order_acquire);
  return s != nullptr && s->enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message) noexcept {
  if (Subscriber* s = g_subscriber.load(std::memory_order_acquire)) {
    s->on_event(level, target, message);
  }
}

namespace testing {
ScopedSubscriber::ScopedSubscriber(Subscriber& subscriber)
    : previous_(g_subscriber.exchange(&subscriber)) {}
ScopedSubscriber::~ScopedSubscriber() { g_subscriber.store(previous_); }
}  // namespace testing

}  // namespace tesmari::log
