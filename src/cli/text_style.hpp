#pragma once
// Console text styles of the client commands: fixed ANSI escape sequences, each styled
// piece closed by the reset sequence. They follow the same rule as the log lines:
// styles are on unless the environment variable NO_COLOR holds a non-empty value.

#include <string>
#include <string_view>

namespace tesmari::cli {

enum class Colour { Off, On };

// Off when NO_COLOR is set and not empty (read from the environment on every call), or
// when escape sequences would show as text on the console.
Colour colour_from_env();

// The escape sequences that open a style.
inline constexpr std::string_view kDimStyle = "\x1b[2m";
inline constexpr std::string_view kRedStyle = "\x1b[31m";
inline constexpr std::string_view kGreenStyle = "\x1b[32m";
inline constexpr std::string_view kYellowStyle = "\x1b[33m";
inline constexpr std::string_view kAccentStyle = "\x1b[38;5;215m";

// `text` between `style` and "\x1b[0m" with colour; `text` alone without.
std::string styled(std::string_view style, std::string_view text, Colour colour);

// `text` between "\x1b[2m" and "\x1b[0m" with colour; `text` alone without.
std::string dim(std::string_view text, Colour colour);

}  // namespace tesmari::cli
