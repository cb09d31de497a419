#include "platform/windows/console_key_bytes.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string_view>

#include "platform/windows/wide_text.hpp"

namespace tesmari::platform {
namespace {

// Keys that give no character. A console that does not turn keys into terminal escape
// sequences reports Escape without its character too.
std::string_view key_sequence(unsigned virtual_key) {
  switch (virtual_key) {
    case VK_ESCAPE:
      return "\x1b";
    case VK_UP:
      return "\x1b[A";
    case VK_DOWN:
      return "\x1b[B";
    case VK_PRIOR:
      return "\x1b[5~";
    case VK_NEXT:
      return "\x1b[6~";
    case VK_HOME:
      return "\x1b[H";
    case VK_END:
      return "\x1b[F";
    default:
      return {};
  }
}

}  // namespace

std::string ConsoleKeyBytes::take(bool pressed, unsigned repeat, unsigned virtual_key,
                                  wchar_t character) {
  if (!pressed) return {};
  std::string bytes;
  if (character == 0) {
    bytes = key_sequence(virtual_key);
  } else if (is_high_surrogate(character)) {
    held_high_surrogate_ = character;
    return {};
  } else {
    std::wstring units;
    if (held_high_surrogate_ != 0) units += held_high_surrogate_;
    units += character;
    bytes = narrow_wtf8(units);
  }
  held_high_surrogate_ = 0;
  std::string repeated;
  for (unsigned i = 0; i < repeat; ++i) repeated += bytes;
  return repeated;
}

}  // namespace tesmari::platform
