#pragma once
// A child process for tests (curl and the like) whose standard output, with standard
// error merged in, the test reads as it comes. The destructor kills the child (SIGKILL)
// if it still runs and reaps it, so a failing test leaves nothing behind.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tesmari::test_support {

class ChildProcess {
 public:
  // Starts argv[0] (looked up on PATH). A failure to start fails the test (the child
  // exits 127).
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of output without its line feed; none when the output ended or
  // nothing complete came within `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Everything still to come, until the child closes its output.
  std::string read_rest();
  // Waits for the child to end; its exit status, or 128 + signal.
  int wait();
  // Ends the child at once (SIGKILL) and reaps it.
  void kill();

 private:
  bool fill(std::chrono::milliseconds timeout);  // false: nothing more within timeout

  pid_t pid_ = -1;
  int output_ = -1;
  std::string pending_;
  bool ended_ = false;
  std::optional<int> status_;
};

}  // namespace tesmari::test_support
