#pragma once
// Ends the process after an unrecoverable condition: the message on standard error,
// then exit status 101.

#include <string_view>

namespace tesmari::main {

inline constexpr int kFatalExitStatus = 101;

[[noreturn]] void fatal(std::string_view message);

// Flushes the standard streams and ends the process with `status` at once, without
// running static destructors (worker threads may still be running).
[[noreturn]] void exit_process(int status);

}  // namespace tesmari::main
