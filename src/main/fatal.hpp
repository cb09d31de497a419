#pragma once
// Ends the process after an unrecoverable condition: the message on standard error,
// then exit status 101.

#include <string_view>

namespace tesmari::main {

inline constexpr int kFatalExitStatus = 101;

[[noreturn]] void fatal(std::string_view message);

}  // namespace tesmari::main
