#pragma once
// The lines typed at a console, assembled from the UTF-16 pieces that ReadConsoleW gives
// and handed on as UTF-8. Kept apart from the console so that its rules can be checked
// with pieces made up by a test.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace tesmari::platform {

class ConsoleLineReader {
 public:
  // Reads at most `capacity` UTF-16 units into `buffer` and returns how many it read;
  // 0 at the end of the input or on an error.
  using ReadUnits = std::function<std::size_t(wchar_t* buffer, std::size_t capacity)>;

  explicit ConsoleLineReader(ReadUnits read) : read_(std::move(read)) {}

  // The next line with "\n" for the "\r\n" that Enter gives; nothing at the end of the
  // input. Ctrl-Z and Ctrl-D (U+001A, U+0004) end the input where they are typed, as
  // Ctrl-D does at a POSIX terminal: text before them on their line is the last line,
  // without a line feed. A surrogate pair split between two reads is joined; an unpaired
  // surrogate is kept as WTF-8, which fails UTF-8 validation.
  std::optional<std::string> next_line();

 private:
  ReadUnits read_;
  std::wstring pending_;
  bool ended_ = false;
};

}  // namespace tesmari::platform
