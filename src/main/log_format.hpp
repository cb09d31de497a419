#pragma once
// The text form of one log line, shared by the console and the service log file.

#include <chrono>
#include <string>
#include <string_view>

#include "util/log.hpp"

namespace tesmari::main {

enum class Colour { Off, On };

// "{time} {LEVEL} {target}: {message}\n", the time in UTC with six fraction digits.
// With colour the time and target are dimmed and the level coloured. Control characters
// of the message (but line feed and tab) are escaped, so text that came from clients or
// back-ends can never drive the reader's terminal.
std::string format_log_line(std::chrono::system_clock::time_point time, log::Level level,
                            std::string_view target, std::string_view message, Colour colour);

// Colour is on unless NO_COLOR holds a non-empty value.
Colour colour_from_env(const char* no_color);

}  // namespace tesmari::main
