#pragma once
// Text through the process's standard streams. The program's text is UTF-8 everywhere;
// a Windows console takes and gives UTF-16 instead of bytes in its code page, so there a
// console is written with WriteConsoleW and read with ReadConsoleW, while pipes and files
// carry the UTF-8 bytes as they are. POSIX: the bytes as they are, always.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace tesmari::platform {

// Writes `text` to `stream` (stdout or stderr) and flushes it, so that it shows at once;
// false when the write failed. Windows console: a UTF-8 sequence split between two calls
// is held until its end arrives, and bytes that are not valid UTF-8 show as U+FFFD.
bool write_standard(std::FILE* stream, std::string_view text);

// The next line of standard input with its line feed when it has one; nothing at the end
// of the input or when it cannot be read. Blocks until a line or the end arrives.
// Windows console: the typed text in UTF-8 (unpaired surrogates kept as WTF-8), Enter's
// "\r\n" as "\n", and Ctrl-Z or Ctrl-D ending the input where they are typed.
std::optional<std::string> read_standard_line();

}  // namespace tesmari::platform
