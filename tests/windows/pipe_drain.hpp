#pragma once
// Reads a pipe on a thread of its own, so that a check never waits on it for longer than
// it chooses: a child or console that keeps the pipe's writing end open fails the check
// (or leaves it what it read) instead of holding the whole test program.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace tesmari::windows_tests {

class PipeDrain {
 public:
  struct State;
  struct Read {
    std::string text;
    bool ended = false;  // the pipe's writing ends are all closed
  };

  // Takes the reading end `pipe` and closes it when the reading ends.
  explicit PipeDrain(HANDLE pipe);
  // A read still waiting is cancelled where the system can, and otherwise left to end
  // with the process.
  ~PipeDrain();
  PipeDrain(const PipeDrain&) = delete;
  PipeDrain& operator=(const PipeDrain&) = delete;

  // What the pipe carried so far, once `enough` holds for it, the pipe has ended, or
  // `patience` has passed, whichever comes first.
  Read read_until(const std::function<bool(std::string_view)>& enough,
                  std::chrono::milliseconds patience);
  // What the pipe carried, once it has ended or `patience` has passed.
  Read read_to_end(std::chrono::milliseconds patience);

 private:
  std::shared_ptr<State> state_;
  HANDLE reader_ = nullptr;
};

}  // namespace tesmari::windows_tests
