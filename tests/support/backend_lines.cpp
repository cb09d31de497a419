/*
 * Searches a log buffer for a back-end line by exact text and level; a line from another source or
 * with extra text does not count.
 */
#include "support/backend_lines.hpp"

#include <algorithm>

namespace tesmari::test_support {
using daemon::log_buffer::LogEntry;

bool has_backend_line(const daemon::log_buffer::LogBuffer& buffer,
                      daemon::log_buffer::LogLevel level, std::string_view message) {
  const auto entries = buffer.entries(0, 2000);
  return std::ranges::any_of(entries, [&](const LogEntry& entry) {
    return entry.source == daemon::log_buffer::LogSource::Backend && entry.level == level &&
           entry.message == message;
  });
}

}  // namespace tesmari::test_support
