#include "util/log.hpp"

#include <algorithm>
#include <array>
#include <atomic>

#include "util/utf8.hpp"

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

std::string bounded_message(std::string_view head, std::size_t full_size) {
  if (full_size <= kMaxMessageBytes) return std::string(head.substr(0, full_size));
  const std::string marker = fmt::format("\u2026 [{} bytes]", full_size);
  const std::size_t cut = util::floor_char_boundary(head, kMaxMessageBytes - marker.size());
  std::string message;
  message.reserve(cut + marker.size());
  message.append(head.substr(0, cut));
  message.append(marker);
  return message;
}

namespace detail {

void format_and_emit(Level level, std::string_view target, fmt::string_view format,
                     fmt::format_args args) {
  Subscriber* s = g_subscriber.load(std::memory_order_acquire);
  if (s == nullptr) return;
  // Formatting writes its first kMaxMessageBytes bytes here and counts the rest.
  std::array<char, kMaxMessageBytes> head;
  const auto formatted = fmt::vformat_to_n(head.data(), head.size(), format, args);
  const std::string_view text(head.data(), std::min(formatted.size, head.size()));
  if (formatted.size <= head.size()) {
    s->on_event(level, target, text);
  } else {
    s->on_event(level, target, bounded_message(text, formatted.size));
  }
}

}  // namespace detail

namespace testing {
ScopedSubscriber::ScopedSubscriber(Subscriber& subscriber)
    : previous_(g_subscriber.exchange(&subscriber)) {}
ScopedSubscriber::~ScopedSubscriber() { g_subscriber.store(previous_); }
}  // namespace testing

}  // namespace tesmari::log
