#include "platform/terminal.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace tesmari::platform {
namespace {

// The requests to end the process that restore the terminal first.
constexpr std::array kEndSignals{SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// What restoring needs, where a signal handler can reach it. Written only while
// `active` is false; the handler reads it only after taking `active`.
struct SavedTerminal {
  std::atomic<bool> active{false};
  termios modes{};
  std::array<char, 64> leave_text{};
  std::atomic<std::size_t> leave_length{0};
  std::array<struct sigaction, kEndSignals.size()> previous_actions{};
};

SavedTerminal saved_terminal;

// Only async-signal-safe calls: it runs inside a signal handler too.
void restore_saved() {
  if (!saved_terminal.active.exchange(false)) return;
  const std::size_t length = saved_terminal.leave_length.load();
  std::size_t written = 0;
  while (written < length) {
    const ssize_t result =
        ::write(STDOUT_FILENO, saved_terminal.leave_text.data() + written, length - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) break;
    written += static_cast<std::size_t>(result);
  }
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal.modes);
}

extern "C" void restore_and_end(int signal_number) {
  const int saved_errno = errno;
  restore_saved();
  // The signal's own effect, now that the terminal is back: it is blocked while this
  // handler runs and is delivered with the default action when the handler returns.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  ::raise(signal_number);
  errno = saved_errno;
}

void install_handlers() {
  struct sigaction action {};
  action.sa_handler = restore_and_end;
  ::sigemptyset(&action.sa_mask);
  for (const int signal_number : kEndSignals) ::sigaddset(&action.sa_mask, signal_number);
  for (std::size_t i = 0; i < kEndSignals.size(); ++i) {
    ::sigaction(kEndSignals[i], &action, &saved_terminal.previous_actions[i]);
  }
}

void remove_handlers() {
  for (std::size_t i = 0; i < kEndSignals.size(); ++i) {
    ::sigaction(kEndSignals[i], &saved_terminal.previous_actions[i], nullptr);
  }
}

class PosixRawTerminal final : public RawTerminal {
 public:
  ~PosixRawTerminal() override { restore(); }

  void set_leave_text(std::string_view text) override {
    const std::size_t length = std::min(text.size(), saved_terminal.leave_text.size() - 1);
    // A handler that runs meanwhile writes the old text or none, never half of the new.
    saved_terminal.leave_length.store(0);
    std::memcpy(saved_terminal.leave_text.data(), text.data(), length);
    saved_terminal.leave_length.store(length);
  }

  std::optional<unsigned char> read_byte(std::chrono::milliseconds timeout) override {
    pollfd input{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
    if (::poll(&input, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    unsigned char byte = 0;
    if (::read(STDIN_FILENO, &byte, 1) != 1) return std::nullopt;
    return byte;
  }

  void restore() override {
    if (restored_) return;
    restored_ = true;
    restore_saved();
    remove_handlers();
  }

 private:
  bool restored_ = false;
};

}  // namespace

std::optional<TerminalSize> terminal_size() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    return std::nullopt;
  }
  return TerminalSize{size.ws_col, size.ws_row};
}

std::unique_ptr<RawTerminal> enter_raw_terminal() {
  if (saved_terminal.active.load() || ::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) {
    return nullptr;
  }
  termios modes{};
  if (::tcgetattr(STDIN_FILENO, &modes) != 0) return nullptr;
  saved_terminal.modes = modes;
  saved_terminal.leave_length.store(0);
  // Keys byte by byte without echo; Ctrl-C, Ctrl-Z and Ctrl-\ arrive as bytes; carriage
  // return stays itself. Output processing is left as it was.
  modes.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  // The handlers are in place before the mode changes, so that no signal finds the
  // terminal raw and nobody to restore it.
  saved_terminal.active.store(true);
  install_handlers();
  auto terminal = std::make_unique<PosixRawTerminal>();
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &modes) != 0) return nullptr;  // restored by ~
  return terminal;
}

}  // namespace tesmari::platform
