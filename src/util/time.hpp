#pragma once
// Clock helpers shared by logging, the log buffer, the daemon state and the API records.

#include <chrono>
#include <cstdint>
#include <string>

namespace tesmari::util {

// Unix time in milliseconds (truncated); 0 for a clock before 1970.
std::uint64_t unix_millis(std::chrono::system_clock::time_point t);
std::uint64_t unix_millis_now();

// Unix time in whole seconds; 0 for a clock before 1970.
std::uint64_t unix_seconds_now();

// Whole seconds elapsed on the monotonic clock since `since` (truncated; 0 when `since`
// lies ahead).
std::uint64_t whole_seconds_since(std::chrono::steady_clock::time_point since);

// `count` milliseconds from a configuration or request value; a count beyond what the
// duration holds gives its largest value instead of wrapping round to a negative one.
std::chrono::milliseconds saturating_millis(std::uint64_t count);

// UTC in RFC 3339 form with six fraction digits: 2026-01-31T08:05:09.000123Z
std::string rfc3339_micros(std::chrono::system_clock::time_point t);

}  // namespace tesmari::util
