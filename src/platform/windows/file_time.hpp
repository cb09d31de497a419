#pragma once
// Windows file times as the C++ library's file clock counts them.

#include <filesystem>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace tesmari::platform {

// The file-clock time of `time` (100-nanosecond ticks since 1601-01-01 UTC); min() for a
// time before 1970 or after about 2170, which no file written here has, rather than an
// overflow of the file clock's nanoseconds.
std::filesystem::file_time_type file_time(const FILETIME& time);

}  // namespace tesmari::platform
