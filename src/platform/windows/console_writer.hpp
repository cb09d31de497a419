#pragma once
// UTF-8 text written to a console as UTF-16 (WriteConsoleW), so that it shows whatever
// the console's code page.

#include <mutex>
#include <string_view>

#include "platform/windows/utf8_assembler.hpp"

namespace tesmari::platform {

// One per console output; safe for concurrent use (log lines and command output may
// reach the same console from different threads).
class ConsoleWriter {
 public:
  explicit ConsoleWriter(void* console) : console_(console) {}

  // Writes the whole sequences of `text` (a split one is held for the next call); false
  // when the console refuses them.
  bool write(std::string_view text);

 private:
  void* const console_;
  std::mutex mutex_;  // guards assembler_ and the order of writes
  Utf8Assembler assembler_;
};

// The writer of the console that C runtime descriptor `descriptor` writes to; nothing
// (null) when the descriptor is not a console, and its bytes go out as they are.
ConsoleWriter* console_writer(int descriptor);

}  // namespace tesmari::platform
