#pragma once
// The console styles of the recipe table: fixed ANSI escape sequences, written on every
// run, each styled piece closed by kReset.

#include <string_view>

namespace tesmari::cli::list {

inline constexpr std::string_view kReset = "\x1b[0m";
inline constexpr std::string_view kBold = "\x1b[1m";
inline constexpr std::string_view kDim = "\x1b[2m";
inline constexpr std::string_view kGreen = "\x1b[32m";
inline constexpr std::string_view kBoldGreen = "\x1b[1;32m";
inline constexpr std::string_view kYellow = "\x1b[33m";
inline constexpr std::string_view kCyan = "\x1b[36m";
inline constexpr std::string_view kBlue = "\x1b[38;5;75m";
inline constexpr std::string_view kViolet = "\x1b[38;5;176m";
inline constexpr std::string_view kOrange = "\x1b[38;5;215m";

}  // namespace tesmari::cli::list
