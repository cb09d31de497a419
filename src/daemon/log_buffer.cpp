/*
 * Keeps recent log entries in a fixed ring and gives them back as vectors or JSON. Daemon events
 * arrive through DaemonLogLayer and back-end lines through push_output_line; both end in push,
 * which numbers the entry and stores it under the mutex. Readers copy entries out under the same
 * mutex, and write_entry_json works on a span it is given, without a lock.
 */
#include "daemon/log_buffer.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "util/json_text.hpp"
#include "util/time.hpp"

namespace tesmari::daemon::log_buffer {

std::string_view to_string(LogSource source) noexcept {
  return source == LogSource::Daemon ? "daemon" : "backend";
}

std::string_view to_string(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warn: return "warn";
    case LogLevel::Error: return "error";
    case LogLevel::Stdout: return "stdout";
    case LogLevel::Stderr: return "stderr";
  }
  return "info";
}

// All slots exist from the start, so push assigns to a slot and the vector does not grow.
LogBuffer::LogBuffer() : slots_(kCapacity) {}

std::shared_ptr<LogBuffer> LogBuffer::create() {
  return std::shared_ptr<LogBuffer>(new LogBuffer());
}

void LogBuffer::push(LogSource source, LogLevel level, std::string message) {
  if (message.size() > log::kMaxMessageBytes) {
    message = log::bounded_message(message, message.size());
  }
  // Taken before the lock, so entries pushed by two threads may have times out of order; the id
  // gives the order.
  const std::uint64_t ts = util::unix_millis_now();
  std::lock_guard lock(mutex_);
  std::size_t slot;
  // When full, the new entry replaces the oldest and head_ moves on: with head_ at 1999 it goes to
  // slot 1999 and head_ becomes 0. Until then head_ stays and the slot after the newest is used.
  if (size_ == kCapacity) {
    slot = head_;
    head_ = (head_ + 1) % kCapacity;
  } else {
    slot = (head_ + size_) % kCapacity;
    ++size_;
  }
  slots_[slot] = LogEntry{std::move(message), next_id_++, ts, source, level};
}

void LogBuffer::push_output_line(engine::process::OutputStream stream, std::string line) {
  push(LogSource::Backend,
       stream == engine::process::OutputStream::Stderr ? LogLevel::Stderr : LogLevel::Stdout,
       std::move(line));
}

std::vector<LogEntry> LogBuffer::entries(std::uint64_t since, std::size_t limit) const {
  std::vector<LogEntry> out;
  std::lock_guard lock(mutex_);
  if (limit == 0) return out;
  if (since == 0) {
    const std::size_t count = std::min(limit, size_);
    out.reserve(count);
    // With 10 entries and limit 3 this copies indexes 7 to 9.
    for (std::size_t i = size_ - count; i < size_; ++i) out.push_back(at(i));
    return out;
  }
  // Ids are ascending in ring order: find the first id above `since` by bisection.
  std::size_t lo = 0, hi = size_;
  while (lo < hi) {
    // With ids 501 to 2500 and since 2400, lo ends at index 1900, which is id 2401. When since is
    // the newest id or above, lo ends at size_ and the result is empty.
    const std::size_t mid = lo + (hi - lo) / 2;
    if (at(mid).id <= since) lo = mid + 1; else hi = mid;
  }
  const std::size_t end = lo + std::min(limit, size_ - lo);
  out.reserve(end - lo);
  for (std::size_t i = lo; i < end; ++i) out.push_back(at(i));
  return out;
}

std::vector<std::string> LogBuffer::recent_stderr(std::size_t n) const {
  std::vector<std::string> out;
  std::lock_guard lock(mutex_);
  // Searching from the newest end can stop once n are found; the reverse below restores the age
  // order.
  for (std::size_t i = size_; i > 0 && out.size() < n; --i) {
    const LogEntry& e = at(i - 1);
    if (e.source == LogSource::Backend && e.level == LogLevel::Stderr) out.push_back(e.message);
  }
  std::ranges::reverse(out);
  return out;
}

void to_json(nlohmann::ordered_json& json, const LogEntry& entry) {
  json = {{"id", entry.id},
          {"ts", entry.ts},
          {"source", to_string(entry.source)},
          {"level", to_string(entry.level)},
          {"message", entry.message}};
}

std::string write_entry_json(std::span<const LogEntry> entries) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const LogEntry& e : entries) array.push_back(e);
  return util::json_text(array);
}

void DaemonLogLayer::on_event(log::Level level, std::string_view message) const {
  if (message.empty()) return;
  LogLevel mapped = LogLevel::Debug;
  switch (level) {
    case log::Level::Trace:
    case log::Level::Debug: mapped = LogLevel::Debug; break;
    case log::Level::Info: mapped = LogLevel::Info; break;
    case log::Level::Warn: mapped = LogLevel::Warn; break;
    case log::Level::Error: mapped = LogLevel::Error; break;
  }
  buffer_->push(LogSource::Daemon, mapped, std::string(message));
}

}  // namespace tesmari::daemon::log_buffer
