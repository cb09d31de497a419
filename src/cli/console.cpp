#include "cli/console.hpp"

#include <cstdio>

#include "platform/standard_streams.hpp"

namespace tesmari::cli {
namespace {

class StandardConsole final : public Console {
 public:
  bool write_out(std::string_view text) override {
    if (!closed_ && !platform::write_standard(stdout, text)) closed_ = true;
    return !closed_;
  }

  bool output_closed() const override { return closed_; }

  void write_err(std::string_view text) override { platform::write_standard(stderr, text); }

  std::optional<std::string> read_line() override { return platform::read_standard_line(); }

 private:
  bool closed_ = false;
};

}  // namespace

Console& standard_console() {
  static StandardConsole console;
  return console;
}

}  // namespace tesmari::cli
