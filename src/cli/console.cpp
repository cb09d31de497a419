#include "cli/console.hpp"

#include <cstdio>
#include <iostream>

namespace tesmari::cli {
namespace {

bool write_all(std::FILE* stream, std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  return std::fflush(stream) == 0 && written;
}

class StandardConsole final : public Console {
 public:
  bool write_out(std::string_view text) override {
    if (!closed_ && !write_all(stdout, text)) closed_ = true;
    return !closed_;
  }

  bool output_closed() const override { return closed_; }

  void write_err(std::string_view text) override { write_all(stderr, text); }

  std::optional<std::string> read_line() override {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (!std::cin.eof()) line += '\n';
    return line;
  }

 private:
  bool closed_ = false;
};

}  // namespace

Console& standard_console() {
  static StandardConsole console;
  return console;
}

}  // namespace tesmari::cli
