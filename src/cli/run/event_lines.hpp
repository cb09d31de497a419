#pragma once
// Cuts a streamed body into lines as its pieces arrive: a line may be split anywhere
// between two pieces, also inside a multi-byte character, and is handed on only once
// its line feed has arrived, so it is decoded whole.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tesmari::cli::run {

// The longest line kept: a longer one is dropped whole.
inline constexpr std::size_t kMaxEventLineBytes = 16 * 1024 * 1024;

class EventLines {
 public:
  explicit EventLines(std::size_t max_line_bytes = kMaxEventLineBytes)
      : max_line_bytes_(max_line_bytes) {}

  // Called with each line as UTF-8 text (ill-formed sequences become U+FFFD), without
  // its line feed and without one carriage return right before it; a carriage return
  // anywhere else stays. Returns false to stop: the rest is then not handed on.
  using LineHandler = std::function<bool(std::string_view line)>;

  // Appends `bytes` to the unfinished line and hands on every line that is now complete,
  // in order. Returns false when the handler asked to stop.
  bool push(std::string_view bytes, const LineHandler& on_line);

  // The end of the body: hands on the unfinished line as a last line when it is not
  // empty, and forgets it.
  void finish(const LineHandler& on_line);

 private:
  // Keeps `rest`, which holds no line feed, as the start of the next line.
  void keep(std::string_view rest);

  std::size_t max_line_bytes_;
  // Bytes after the last line feed; none of them is a line feed.
  std::string unfinished_;
  // The unfinished line has grown past the limit: it is skipped up to its line feed.
  bool overlong_ = false;
};

}  // namespace tesmari::cli::run
