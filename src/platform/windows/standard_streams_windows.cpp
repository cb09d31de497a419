#include "platform/standard_streams.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/byte_streams.hpp"
#include "platform/windows/console_line_reader.hpp"
#include "platform/windows/console_writer.hpp"

namespace tesmari::platform {
namespace {

// Ctrl-D and Ctrl-Z end a console read at once, without waiting for Enter.
constexpr ULONG kStopKeys = (1u << 0x04) | (1u << 0x1A);

std::size_t read_console_units(HANDLE console, wchar_t* buffer, std::size_t capacity) {
  CONSOLE_READCONSOLE_CONTROL control{};
  control.nLength = sizeof control;
  control.dwCtrlWakeupMask = kStopKeys;
  DWORD read = 0;
  if (!ReadConsoleW(console, buffer, static_cast<DWORD>(capacity), &read, &control)) return 0;
  return read;
}

}  // namespace

bool write_standard(std::FILE* stream, std::string_view text) {
  if (ConsoleWriter* console = console_writer(_fileno(stream))) {
    // Text that another writer left in the stream's buffer goes first.
    std::fflush(stream);
    return console->write(text);
  }
  return write_stream_bytes(stream, text);
}

std::optional<std::string> read_standard_line() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == INVALID_HANDLE_VALUE || input == nullptr || !GetConsoleMode(input, &mode)) {
    return read_stdin_byte_line();
  }
  static ConsoleLineReader reader([input](wchar_t* buffer, std::size_t capacity) {
    return read_console_units(input, buffer, capacity);
  });
  return reader.next_line();
}

}  // namespace tesmari::platform
