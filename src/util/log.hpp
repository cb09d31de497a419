#pragma once
// The program's structured logging facade: every event has a level, a target (the
// module path of its call site, e.g. "tesmari::daemon::proxy") and a message.
// One process-wide subscriber decides what is written where (main/logging.hpp).
//
// A message never exceeds kMaxMessageBytes, whatever its arguments hold: the console, the
// log file and the log ring alike only ever see the bounded text.
//
// Safe for concurrent use from any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tesmari::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// Five characters, right-aligned: "TRACE", "DEBUG", " INFO", " WARN", "ERROR".
std::string_view level_label(Level level) noexcept;

// The longest message an event carries, in bytes. A longer one keeps its head, cut
// between UTF-8 characters, followed by "… [N bytes]" with its full size, all within
// this bound, so a client that sends a huge model name or prompt cannot make the log hold it.
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024;

// The message an event carries for a text of `full_size` bytes that begins with `head`
// (at least its first kMaxMessageBytes bytes, or all of it when shorter).
std::string bounded_message(std::string_view head, std::size_t full_size);

class Subscriber {
 public:
  virtual ~Subscriber() = default;
  virtual bool enabled(Level level, std::string_view target) const noexcept = 0;
  // Called only for events that `enabled` accepted. Must not log.
  virtual void on_event(Level level, std::string_view target, std::string_view message) noexcept = 0;
};

// Installs the process-wide subscriber. It lives until the process ends.
// Returns false when one is already installed (the new one is dropped).
bool install(std::unique_ptr<Subscriber> subscriber);

bool enabled(Level level, std::string_view target) noexcept;

namespace detail {
// Formats at most kMaxMessageBytes of the message (a huge argument is measured, never
// copied whole) and hands the bounded text to the subscriber.
void format_and_emit(Level level, std::string_view target, fmt::string_view format,
                     fmt::format_args args);
}  // namespace detail

template <typename... Args>
void event(Level level, std::string_view target, fmt::format_string<Args...> format,
           Args&&... args) {
  if (enabled(level, target)) {
    detail::format_and_emit(level, target, format, fmt::make_format_args(args...));
  }
}

template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(Level::Trace, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(Level::Error, target, format, std::forward<Args>(args)...);
}

namespace testing {
// Replaces the process-wide subscriber for the lifetime of the object (tests only).
// The caller keeps ownership; the previous subscriber is restored on destruction.
class ScopedSubscriber {
 public:
  explicit ScopedSubscriber(Subscriber& subscriber);
  ~ScopedSubscriber();
  ScopedSubscriber(const ScopedSubscriber&) = delete;
  ScopedSubscriber& operator=(const ScopedSubscriber&) = delete;

 private:
  Subscriber* previous_;
};
}  // namespace testing

}  // namespace tesmari::log
