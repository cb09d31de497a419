#pragma once
// The console a client command talks to: its output, its error stream and its input
// lines. An interface so that tests can run a command and read what it printed;
// standard_console() is the process's own standard streams.

#include <optional>
#include <string>
#include <string_view>

namespace tesmari::cli {

class Console {
 public:
  virtual ~Console() = default;

  // Writes `text` to the output and flushes it, so that it shows at once. Once a write
  // has failed (a closed pipe, a terminal that went away) the output counts as closed:
  // nothing more is written and every later call returns false.
  virtual bool write_out(std::string_view text) = 0;
  // Whether a write to the output has failed.
  virtual bool output_closed() const = 0;
  // Writes `text` to the error stream and flushes it.
  virtual void write_err(std::string_view text) = 0;
  // The next line of input with its line feed when it has one; nothing at the end of
  // the input or when it cannot be read. Blocks until a line or the end arrives.
  virtual std::optional<std::string> read_line() = 0;
};

// Standard output, standard error and standard input of the process. Not for use from
// two threads at once.
Console& standard_console();

}  // namespace tesmari::cli
