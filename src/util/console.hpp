#pragma once
// Writing to standard output or standard error so that the text is out at once: each
// call ends with a flush, so console text and log lines come out in the order written.
// The text is UTF-8; a Windows console gets it as UTF-16.

#include <cstdio>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/standard_streams.hpp"

namespace tesmari::util {

inline void write_flushed(std::FILE* stream, std::string_view text) {
  platform::write_standard(stream, text);
}

template <typename... Args>
void print_flushed(std::FILE* stream, fmt::format_string<Args...> format, Args&&... args) {
  write_flushed(stream, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tesmari::util
