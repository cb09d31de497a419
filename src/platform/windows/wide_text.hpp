#pragma once
// Text between the program's UTF-8 and the UTF-16 of the Win32 API.

#include <string>
#include <string_view>

namespace tesmari::platform {

// The first unit of a UTF-16 surrogate pair.
inline bool is_high_surrogate(wchar_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

// UTF-8 to UTF-16.
std::wstring widen(std::string_view text);

// UTF-16 to UTF-8; an unpaired surrogate is encoded on its own (WTF-8), which leaves
// the result invalid as UTF-8 so that callers can tell such a value apart.
std::string narrow_wtf8(std::wstring_view text);

}  // namespace tesmari::platform
