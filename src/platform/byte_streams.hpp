#pragma once
// The standard streams as plain bytes, for both halves of the platform layer: a terminal,
// pipe or file on POSIX; a pipe or file on Windows.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace tesmari::platform {

// Writes `bytes` to `stream` and flushes it; false when either failed.
bool write_stream_bytes(std::FILE* stream, std::string_view bytes);

// The next line of std::cin with its line feed when it has one (the last line of an
// input may have none); nothing at the end of the input.
std::optional<std::string> read_stdin_byte_line();

}  // namespace tesmari::platform
