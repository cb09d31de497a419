#pragma once
// The picker's keys: the bytes a terminal sends for them, and how each moves the
// selection.

#include <cstddef>
#include <functional>
#include <optional>

namespace tesmari::cli::pick {

enum class PickerKey {
  None,  // nothing to act on: the picker draws a frame
  Quit,
  Choose,
  Up,
  Down,
  PageUp,
  PageDown,
  Home,
  End,
};

// The next input byte once it comes within the picker's wait; nothing after the wait, or
// when the read fails.
using NextByte = std::function<std::optional<unsigned char>()>;

// The key that starts with byte `first`, reading the rest of an escape sequence from
// `next`: Ctrl-C, "q" and "Q" quit, carriage return and line feed choose, the arrow,
// page, home and end sequences ("\x1b[A", "\x1bOA", "\x1b[5~", "\x1b[H", ...) move. A
// lone escape, or escape and a byte other than "[" and "O", quits; an incomplete or
// unknown sequence is None.
PickerKey decode_key(unsigned char first, const NextByte& next);

// The selection among `count` recipes after a move: one step for the arrows, ten for the
// page keys, to the ends for home and end, never past the first or last recipe. Other
// keys leave it as it is.
std::size_t navigate(PickerKey key, std::size_t selection, std::size_t count);

}  // namespace tesmari::cli::pick
