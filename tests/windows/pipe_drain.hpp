#pragma once
// Reads a pipe to its end on a thread of its own, so that a check never waits on it for
// longer than it chooses: a child or console that keeps the pipe's writing end open
// fails the check instead of holding the whole test program.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace tesmari::windows_tests {

class PipeDrain {
 public:
  struct State;

  // Takes the reading end `pipe` and closes it when the reading ends.
  explicit PipeDrain(HANDLE pipe);
  ~PipeDrain();
  PipeDrain(const PipeDrain&) = delete;
  PipeDrain& operator=(const PipeDrain&) = delete;

  // Everything the pipe carried once it ended, or nothing if it has not ended within
  // `patience`: the read is then cancelled and left to end on its own.
  std::optional<std::string> finish(std::chrono::milliseconds patience);

 private:
  std::shared_ptr<State> state_;
  HANDLE reader_ = nullptr;
};

}  // namespace tesmari::windows_tests
