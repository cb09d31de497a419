/*
 * Puts Win32 error numbers into the system category; last_error must run before another call
 * replaces the thread's number.
 */
#include "platform/windows/last_error.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace tesmari::platform {

std::error_code win32_error(unsigned long error) {
  return {static_cast<int>(error), std::system_category()};
}

std::error_code last_error() {
  return win32_error(GetLastError());
}

}  // namespace tesmari::platform
