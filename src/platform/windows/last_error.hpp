#pragma once
// Win32 error numbers as the error codes that the platform layer returns.

#include <system_error>

namespace tesmari::platform {

// The Win32 error number `error` (a DWORD) in the system's category.
std::error_code win32_error(unsigned long error);
// The error of the Win32 call that failed last on this thread (GetLastError).
std::error_code last_error();

}  // namespace tesmari::platform
