#pragma once
// The in-memory ring of the process's most recent log entries: the daemon's own events
// (copied in by DaemonLogLayer) and the back-ends' output lines. Served by "/api/logs"
// and quoted by a failed load.
//
// Safe for concurrent use. The ring's mutex is innermost: nothing else is locked while
// it is held, and it is never held across a wait or I/O.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/process/output_line_sink.hpp"
#include "util/log.hpp"

namespace tesmari::daemon::log_buffer {

enum class LogSource : std::uint8_t { Daemon = 0, Backend = 1 };
enum class LogLevel : std::uint8_t { Debug = 0, Info = 1, Warn = 2, Error = 3, Stdout = 4, Stderr = 5 };

std::string_view to_string(LogSource source) noexcept;
std::string_view to_string(LogLevel level) noexcept;

struct LogEntry {
  std::string message;
  std::uint64_t id = 0;
  std::uint64_t ts = 0;  // Unix milliseconds
  LogSource source = LogSource::Daemon;
  LogLevel level = LogLevel::Info;
};

// Also the line sink of the process layer: back-end output lines become entries with
// source Backend and level Stdout or Stderr.
class LogBuffer final : public engine::process::OutputLineSink {
 public:
  static constexpr std::size_t kCapacity = 2000;

  // LogBuffer::new: an empty ring with room for kCapacity entries, first id 1.
  static std::shared_ptr<LogBuffer> create();

  // Appends one entry, dropping the oldest when the ring is full. A message longer than
  // log::kMaxMessageBytes is cut as the log facade cuts one, so that no writer can make
  // the ring hold more than kCapacity bounded messages. Ids are drawn under the ring's
  // mutex, so the ring is always in id order and a reader that polls with the largest id
  // it has seen never skips an entry.
  void push(LogSource source, LogLevel level, std::string message);

  void push_output_line(engine::process::OutputStream stream, std::string line) override;

  // since == 0: the newest `limit` entries. since > 0: the first `limit` entries with an
  // id greater than `since`. Oldest first in both cases.
  std::vector<LogEntry> entries(std::uint64_t since, std::size_t limit) const;

  // The messages of the newest n back-end standard-error entries, oldest first.
  std::vector<std::string> recent_stderr(std::size_t n) const;

 private:
  LogBuffer();

  mutable std::mutex mutex_;
  // Guarded by mutex_: a ring of kCapacity slots; the oldest entry is at head_.
  std::vector<LogEntry> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  std::uint64_t next_id_ = 1;

  const LogEntry& at(std::size_t index) const { return slots_[(head_ + index) % kCapacity]; }
};

// One entry's JSON object: "id", "ts", "source", "level" and "message" in that order.
void to_json(nlohmann::ordered_json& json, const LogEntry& entry);

// The JSON array of "/api/logs": compact objects with "id", "ts", "source", "level" and
// "message" in that order.
std::string write_entry_json(std::span<const LogEntry> entries);

// The logging layer that copies every accepted daemon event with a non-empty message
// into the buffer (TRACE and DEBUG become "debug").
class DaemonLogLayer {
 public:
  explicit DaemonLogLayer(std::shared_ptr<LogBuffer> buffer) : buffer_(std::move(buffer)) {}
  void on_event(log::Level level, std::string_view message) const;

 private:
  std::shared_ptr<LogBuffer> buffer_;
};

}  // namespace tesmari::daemon::log_buffer
