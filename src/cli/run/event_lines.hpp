#pragma once
// Cuts a streamed body into lines as its pieces arrive: a line may be split anywhere
// between two pieces, also inside a multi-byte character, and is handed on only once
// its line feed has arrived, so it is decoded whole.

#include <functional>
#include <string>
#include <string_view>

namespace tesmari::cli::run {

class EventLines {
 public:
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
  // Bytes after the last line feed handed on; none of them is a line feed.
  std::string unfinished_;
};

}  // namespace tesmari::cli::run
