#include "platform/windows/command_line.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it builds on:
#include <shellapi.h>

#include "platform/windows/wide_text.hpp"

namespace tesmari::platform {

std::vector<std::string> command_line_words(const wchar_t* command_line) {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(command_line, &count);
  if (words == nullptr) return {};
  std::vector<std::string> result;
  result.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) result.push_back(narrow_wtf8(words[i]));
  LocalFree(words);
  return result;
}

}  // namespace tesmari::platform
