/*
 * Splits incoming bytes at line feeds, carrying an incomplete tail from one push to the next.
 * Lines over the limit are dropped without ending the stream, and `overlong_` remembers such a
 * line until its line feed or the end of the body.
 */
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
  for (std::size_t feed = bytes.find('\n'); feed != std::string_view::npos;
       feed = bytes.find('\n')) {
    const std::string_view end_of_line = bytes.substr(0, feed);
    bytes.remove_prefix(feed + 1);
    if (overlong_) {
      overlong_ = false;
      continue;
    }
    if (unfinished_.empty()) {
      // A line that is all in this piece is handed on without a copy.
      if (end_of_line.size() <= max_line_bytes_ && !hand_on(end_of_line, on_line)) return false;
      continue;
    }
    // The tail of a carried line may itself pass the limit, so `overlong_` is tested again below.
    keep(end_of_line);
    const std::string line = std::move(unfinished_);
    unfinished_.clear();
    if (overlong_) {
      overlong_ = false;
      continue;
    }
    if (!hand_on(line, on_line)) return false;
  }
  keep(bytes);
  return true;
}

void EventLines::finish(const LineHandler& on_line) {
  const std::string line = std::move(unfinished_);
  unfinished_.clear();
  if (!line.empty() && !overlong_) hand_on(line, on_line);
  overlong_ = false;
}

void EventLines::keep(std::string_view rest) {
  if (overlong_) return;
  // unfinished_ never exceeds the limit, so the subtraction cannot wrap. With a limit of 10 and 6
  // bytes held, 4 more fit and 5 drop the line.
  if (rest.size() > max_line_bytes_ - unfinished_.size()) {
    overlong_ = true;
    unfinished_ = std::string();
    return;
  }
  unfinished_.append(rest);
}

}  // namespace tesmari::cli::run
