#pragma once
// Where the process layer delivers the output lines of the programs it runs. The daemon
// hands in its log ring; the process layer knows nothing more of it.

#include <cstdint>
#include <string>

namespace tesmari::engine::process {

enum class OutputStream : std::uint8_t { Stdout, Stderr };

class OutputLineSink {
 public:
  virtual ~OutputLineSink() = default;
  // One line of a program's output, without its line ending. Called from any thread of
  // the runtime; an implementation must be safe for concurrent use and must not log.
  virtual void push_output_line(OutputStream stream, std::string line) = 0;

 protected:
  OutputLineSink() = default;
  OutputLineSink(const OutputLineSink&) = default;
  OutputLineSink& operator=(const OutputLineSink&) = default;
};

}  // namespace tesmari::engine::process
