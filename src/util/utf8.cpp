#include "util/utf8.hpp"

#include <cstdint>

namespace tesmari::util {
namespace {

struct SequenceShape {
  std::size_t length;  // 0: not a lead byte
  std::uint32_t payload_mask;
  std::uint32_t min_code_point;  // shorter sequences must be used below this
};

SequenceShape shape_of(std::uint8_t lead) noexcept {
  if ((lead & 0xE0) == 0xC0) return {2, 0x1F, 0x80};
  if ((lead & 0xF0) == 0xE0) return {3, 0x0F, 0x800};
  if ((lead & 0xF8) == 0xF0) return {4, 0x07, 0x10000};
  return {0, 0, 0};
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const SequenceShape shape = shape_of(lead);
    if (shape.length == 0 || text.size() - i < shape.length) return false;
    std::uint32_t code_point = lead & shape.payload_mask;
    for (std::size_t k = 1; k < shape.length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
    if (code_point < shape.min_code_point || surrogate || code_point > 0x10FFFF) return false;
    i += shape.length;
  }
  return true;
}

}  // namespace tesmari::util
