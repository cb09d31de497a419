#pragma once
// A console for tests of the client commands: keeps what a command writes to its output
// and error streams, and feeds it scripted input lines. Safe to read from the test's
// thread while the command writes from its own.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console.hpp"

namespace tesmari::test_support {

class RecordingConsole final : public cli::Console {
 public:
  // `input`: the lines read_line hands out, in order (each as given, line feed
  // included when wanted); then the end of the input.
  explicit RecordingConsole(std::vector<std::string> input = {})
      : input_(input.begin(), input.end()) {}

  // Makes the output count as closed after `writes` more successful writes.
  void close_output_after(std::size_t writes) {
    std::lock_guard lock(mutex_);
    writes_left_ = writes;
  }

  bool write_out(std::string_view text) override {
    std::lock_guard lock(mutex_);
    if (!closed_ && writes_left_) {
      if (*writes_left_ == 0) closed_ = true;
      else --*writes_left_;
    }
    if (closed_) return false;
    out_ += text;
    return true;
  }
  bool output_closed() const override {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  void write_err(std::string_view text) override {
    std::lock_guard lock(mutex_);
    err_ += text;
  }
  std::optional<std::string> read_line() override {
    std::lock_guard lock(mutex_);
    if (input_.empty()) return std::nullopt;
    std::string line = std::move(input_.front());
    input_.pop_front();
    return line;
  }

  std::string out() const {
    std::lock_guard lock(mutex_);
    return out_;
  }
  std::string err() const {
    std::lock_guard lock(mutex_);
    return err_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> input_;
  std::optional<std::size_t> writes_left_;
  bool closed_ = false;
  std::string out_;
  std::string err_;
};

}  // namespace tesmari::test_support
