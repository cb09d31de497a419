#pragma once
// Cuts a back-end's output stream into log lines.
//
// - A line feed ends a line; a carriage return right before it is dropped.
// - A carriage return that is not followed by a line feed starts the line over, as on
//   a terminal: a progress bar that redraws itself with bare carriage returns leaves
//   one entry with its last state instead of one entry per redraw.
// - A line that reaches kMaxLineBytes is handed on in pieces of at most that size, cut
//   between UTF-8 characters, so a stream without line ends never grows without bound.
// - Lines are valid UTF-8: invalid bytes become U+FFFD.
//
// Not safe for concurrent use: one splitter per stream.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmari::engine::process {

class OutputLineSplitter {
 public:
  static constexpr std::size_t kMaxLineBytes = 64 * 1024;

  // The lines completed by `bytes`, in order.
  std::vector<std::string> feed(std::string_view bytes);
  // At the end of the stream: the unfinished last line, if it has any text.
  std::optional<std::string> finish();

 private:
  void append(std::string_view bytes, std::vector<std::string>& lines);

  std::string line_;
  bool carriage_return_ = false;  // the last byte seen was a carriage return
};

}  // namespace tesmari::engine::process
