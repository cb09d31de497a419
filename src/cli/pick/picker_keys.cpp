/*
 * Translates terminal bytes into keys and keys into a new selection index. decode_key settles
 * single bytes itself and reads further only after an escape, handing "[" and "O" to the two
 * helpers. navigate works on plain numbers and knows nothing of the terminal.
 */
#include "cli/pick/picker_keys.hpp"

#include <algorithm>

namespace tesmari::cli::pick {
namespace {

constexpr unsigned char kCtrlC = 3;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kEscape = 27;
constexpr std::size_t kPageStep = 10;

// After "\x1b[".
PickerKey control_sequence(const NextByte& next) {
  // A wait that runs out becomes byte 0, which matches no case and so gives None.
  switch (next().value_or(0)) {
    case 'A':
      return PickerKey::Up;
    case 'B':
      return PickerKey::Down;
    case '5':
      // Left unread, it would come back as the first byte of another key.
      next();  // the "~" that ends the sequence
      return PickerKey::PageUp;
    case '6':
      next();
      return PickerKey::PageDown;
    case 'H':
      return PickerKey::Home;
    case 'F':
      return PickerKey::End;
    default:
      return PickerKey::None;
  }
}

// After "\x1bO": the application-mode arrows.
PickerKey single_shift(const NextByte& next) {
  switch (next().value_or(0)) {
    case 'A':
      return PickerKey::Up;
    case 'B':
      return PickerKey::Down;
    default:
      return PickerKey::None;
  }
}

}  // namespace

PickerKey decode_key(unsigned char first, const NextByte& next) {
  switch (first) {
    case kCtrlC:
    case 'q':
    case 'Q':
      return PickerKey::Quit;
    case kCarriageReturn:
    case kLineFeed:
      return PickerKey::Choose;
    case kEscape:
      break;
    default:
      return PickerKey::None;
  }
  const auto second = next();
  // An empty `second` equals neither character, so a lone escape falls through to Quit.
  if (second == '[') return control_sequence(next);
  if (second == 'O') return single_shift(next);
  return PickerKey::Quit;
}

std::size_t navigate(PickerKey key, std::size_t selection, std::size_t count) {
  // With no recipes, count - 1 would wrap to a huge index; 0 is used instead.
  const std::size_t last = count > 0 ? count - 1 : 0;
  switch (key) {
    case PickerKey::Up:
      return selection > 0 ? selection - 1 : 0;
    case PickerKey::Down:
      return std::min(selection + 1, last);
    case PickerKey::PageUp:
      // Compared before subtracting because the index is unsigned: 11 goes to 1, while 10 and 7
      // both go to 0.
      return selection > kPageStep ? selection - kPageStep : 0;
    case PickerKey::PageDown:
      return std::min(selection + kPageStep, last);
    case PickerKey::Home:
      return 0;
    case PickerKey::End:
      return last;
    case PickerKey::None:
    case PickerKey::Quit:
    case PickerKey::Choose:
      break;
  }
  return selection;
}

}  // namespace tesmari::cli::pick
