#pragma once
// The console of a full-screen program: its size, raw key input, and getting it back to
// how it was on every way out. POSIX: termios, poll and TIOCGWINSZ. Windows: the console
// modes, WaitForSingleObject, ReadConsoleInputW and GetConsoleScreenBufferInfo.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace tesmari::platform {

struct TerminalSize {
  std::size_t columns = 0;
  std::size_t rows = 0;
};

// The visible window of the console on standard output, measured now; nothing when it
// cannot be measured or a side is 0.
std::optional<TerminalSize> terminal_size();

// Standard input and output in raw mode: keys arrive byte by byte, unechoed, Ctrl-C as
// the byte 3 instead of a signal, and escape sequences are passed on both ways. At most
// one exists at a time.
//
// The console is restored once, by whichever comes first: restore(), the destructor, or
// a request to end the process (POSIX: SIGTERM, SIGHUP, SIGINT, SIGQUIT; Windows: the
// console's close, logoff and shutdown events), which then ends the process as it would
// have without the picker. Restoring first writes the leave text to standard output.
class RawTerminal {
 public:
  virtual ~RawTerminal() = default;

  // What restoring writes before the modes are set back (at most 63 bytes are kept);
  // none at first.
  virtual void set_leave_text(std::string_view text) = 0;
  // Waits at most `timeout` for input and reads one byte of it; nothing after a timeout
  // or a failed read.
  virtual std::optional<unsigned char> read_byte(std::chrono::milliseconds timeout) = 0;
  // Writes the leave text and sets the saved modes back; later calls do nothing.
  virtual void restore() = 0;
};

// Switches the console into raw mode; nothing, with the console as it was, when standard
// input or output is not a console or a mode cannot be set.
std::unique_ptr<RawTerminal> enter_raw_terminal();

}  // namespace tesmari::platform
