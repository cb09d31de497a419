#include "platform/windows/utf8_assembler.hpp"

#include <cstddef>
#include <utility>

namespace tesmari::platform {
namespace {

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The length of the sequence that `lead` starts; 0 for a byte that starts none (ASCII,
// a continuation byte, or one that never occurs in UTF-8).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `second` may follow `lead`: these leads narrow their second byte so that no
// overlong form, surrogate or value past U+10FFFF is encoded.
bool second_byte_fits(unsigned char lead, unsigned char second) {
  switch (lead) {
    case 0xE0:
      return second >= 0xA0;
    case 0xED:
      return second <= 0x9F;
    case 0xF0:
      return second >= 0x90;
    case 0xF4:
      return second <= 0x8F;
    default:
      return true;
  }
}

// How many bytes at the end of `text` begin a sequence that more bytes can complete.
std::size_t incomplete_tail(std::string_view text) {
  const std::size_t size = text.size();
  std::size_t continuations = 0;
  while (continuations < 3 && continuations < size &&
         is_continuation(static_cast<unsigned char>(text[size - 1 - continuations]))) {
    ++continuations;
  }
  if (continuations == size) return 0;
  const auto lead = static_cast<unsigned char>(text[size - 1 - continuations]);
  if (sequence_length(lead) <= continuations + 1) return 0;
  if (continuations > 0 &&
      !second_byte_fits(lead, static_cast<unsigned char>(text[size - continuations]))) {
    return 0;
  }
  return continuations + 1;
}

}  // namespace

std::string Utf8Assembler::take(std::string_view piece) {
  std::string text = std::move(held_);
  held_.clear();
  text.append(piece);
  const std::size_t tail = incomplete_tail(text);
  held_.assign(text, text.size() - tail, tail);
  text.resize(text.size() - tail);
  return text;
}

}  // namespace tesmari::platform
