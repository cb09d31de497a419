#pragma once
// The bytes that a key press read from a console input buffer stands for in raw terminal
// input: its character as UTF-8, or for a navigation key without one the escape sequence
// that a terminal sends for it. Kept apart from the console so that its rules can be
// checked with key events made up by a test.

#include <string>

namespace tesmari::platform {

class ConsoleKeyBytes {
 public:
  // The bytes of one key event: nothing for a release or a key that stands for none, the
  // bytes `repeat` times for a held key. A character of two UTF-16 units comes as two
  // events; the first is held until the second.
  std::string take(bool pressed, unsigned repeat, unsigned virtual_key, wchar_t character);

 private:
  wchar_t held_high_surrogate_ = 0;
};

}  // namespace tesmari::platform
