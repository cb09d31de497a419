#pragma once
// Ending the process on purpose, from the command's end or from a second shutdown signal.

namespace tesmari::util {

// Flushes the standard streams and ends the process with `status` at once, without
// running static destructors (worker threads may still be running).
[[noreturn]] void exit_process(int status);

}  // namespace tesmari::util
