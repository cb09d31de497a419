#include "cli/run/event_lines.hpp"

#include "util/utf8.hpp"

namespace tesmari::cli::run {
namespace {

bool hand_on(std::string_view line, const EventLines::LineHandler& on_line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (util::is_valid_utf8(line)) return on_line(line);
  return on_line(util::to_valid_utf8(line));
}

}  // namespace

bool EventLines::push(std::string_view bytes, const LineHandler& on_line) {
  // A line that is all in `bytes` is handed on without being copied.
  std::size_t feed = bytes.find('\n');
  if (feed == std::string_view::npos) {
    unfinished_.append(bytes);
    return true;
  }
  std::size_t start = 0;
  if (!unfinished_.empty()) {
    unfinished_.append(bytes.substr(0, feed));
    const std::string line = std::move(unfinished_);
    unfinished_.clear();
    if (!hand_on(line, on_line)) return false;
    start = feed + 1;
    feed = bytes.find('\n', start);
  }
  while (feed != std::string_view::npos) {
    if (!hand_on(bytes.substr(start, feed - start), on_line)) return false;
    start = feed + 1;
    feed = bytes.find('\n', start);
  }
  unfinished_.assign(bytes.substr(start));
  return true;
}

void EventLines::finish(const LineHandler& on_line) {
  if (unfinished_.empty()) return;
  const std::string line = std::move(unfinished_);
  unfinished_.clear();
  hand_on(line, on_line);
}

}  // namespace tesmari::cli::run
