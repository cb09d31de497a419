// Windows half of the picker's console, written against the documented console API.
#include "platform/terminal.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>

#include "platform/windows/console_key_bytes.hpp"

namespace tesmari::platform {
namespace {

// Keys come as key events, whose virtual-key codes name the special keys on every
// console; with virtual-terminal input a console would give them as escape sequences
// instead, which not every console can.
constexpr DWORD kRawInputCleared =
    ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT;
// Escape sequences in the output are carried out, and a line written to the last column
// leaves the cursor there until more text comes, as at a terminal: otherwise the line end
// after a full-width line would add an empty line.
constexpr DWORD kOutputAdded =
    ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN;
constexpr DWORD kInputRecordsPerRead = 16;

// What restoring needs, where the console event handler (on a thread of its own) can
// reach it. Written only while `active` is false.
struct SavedConsole {
  std::atomic<bool> active{false};
  HANDLE input = INVALID_HANDLE_VALUE;
  HANDLE output = INVALID_HANDLE_VALUE;
  DWORD input_mode = 0;
  DWORD output_mode = 0;
  std::array<char, 64> leave_text{};
  std::atomic<std::size_t> leave_length{0};
};

SavedConsole saved_console;

void restore_saved() {
  if (!saved_console.active.exchange(false)) return;
  const std::size_t length = saved_console.leave_length.load();
  DWORD written = 0;
  WriteFile(saved_console.output, saved_console.leave_text.data(), static_cast<DWORD>(length),
            &written, nullptr);
  SetConsoleMode(saved_console.input, saved_console.input_mode);
  SetConsoleMode(saved_console.output, saved_console.output_mode);
}

// The console is closing, or the user logs off or shuts down: the process ends after
// this handler, so the modes go back now. Returning FALSE hands the event on to the
// next handler, by default the one that ends the process.
BOOL WINAPI restore_on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      restore_saved();
      break;
    default:
      break;
  }
  return FALSE;
}

class WindowsRawTerminal final : public RawTerminal {
 public:
  ~WindowsRawTerminal() override { restore(); }

  void set_leave_text(std::string_view text) override {
    const std::size_t length = std::min(text.size(), saved_console.leave_text.size() - 1);
    saved_console.leave_length.store(0);
    std::memcpy(saved_console.leave_text.data(), text.data(), length);
    saved_console.leave_length.store(length);
  }

  // The console signals its input buffer for every event in it, key releases, focus and
  // size changes among them, so the events are read here and only key presses count: a
  // read that waited for a character would wait past the timeout for the next key.
  std::optional<unsigned char> read_byte(std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pending_.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      const auto wait = static_cast<DWORD>(std::max<long long>(left.count(), 0));
      if (WaitForSingleObject(saved_console.input, wait) != WAIT_OBJECT_0) return std::nullopt;
      std::array<INPUT_RECORD, kInputRecordsPerRead> records;
      DWORD count = 0;
      if (!ReadConsoleInputW(saved_console.input, records.data(), kInputRecordsPerRead, &count)) {
        return std::nullopt;
      }
      for (DWORD i = 0; i < count; ++i) {
        if (records[i].EventType != KEY_EVENT) continue;
        const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
        pending_ += keys_.take(key.bKeyDown != FALSE, key.wRepeatCount, key.wVirtualKeyCode,
                               key.uChar.UnicodeChar);
      }
    }
    const auto byte = static_cast<unsigned char>(pending_.front());
    pending_.erase(0, 1);
    return byte;
  }

  void restore() override {
    if (restored_) return;
    restored_ = true;
    restore_saved();
    SetConsoleCtrlHandler(restore_on_console_event, FALSE);
  }

 private:
  bool restored_ = false;
  ConsoleKeyBytes keys_;
  std::string pending_;  // bytes of keys read, not yet handed on
};

}  // namespace

std::optional<TerminalSize> terminal_size() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return std::nullopt;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  if (columns <= 0 || rows <= 0) return std::nullopt;
  return TerminalSize{static_cast<std::size_t>(columns), static_cast<std::size_t>(rows)};
}

std::unique_ptr<RawTerminal> enter_raw_terminal() {
  if (saved_console.active.load()) return nullptr;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE || !input || !output) {
    return nullptr;
  }
  DWORD input_mode = 0;
  DWORD output_mode = 0;
  if (!GetConsoleMode(input, &input_mode) || !GetConsoleMode(output, &output_mode)) return nullptr;
  // Keys without echo or line editing, Ctrl-C as the character 3.
  if (!SetConsoleMode(input, input_mode & ~kRawInputCleared)) {
    return nullptr;
  }
  if (!SetConsoleMode(output, output_mode | kOutputAdded)) {
    SetConsoleMode(input, input_mode);
    return nullptr;
  }
  saved_console.input = input;
  saved_console.output = output;
  saved_console.input_mode = input_mode;
  saved_console.output_mode = output_mode;
  saved_console.leave_length.store(0);
  saved_console.active.store(true);
  SetConsoleCtrlHandler(restore_on_console_event, TRUE);
  return std::make_unique<WindowsRawTerminal>();
}

}  // namespace tesmari::platform
