#include "util/utf8.hpp"

#include <cstdint>
#include <optional>

namespace tesmari::util {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// Decodes the well-formed sequence at `at`; nothing when it is malformed.
std::optional<Decoded> decode_at(std::string_view text, std::size_t at) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return Decoded{value, length};
}

// The start of the code point that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) noexcept {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  return start;
}

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = decode_at(text, at);
    if (!decoded) return false;
    at += decoded->length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = decode_at(text, at);
    const std::size_t length = decoded ? decoded->length : 1;
    out += decoded ? text.substr(at, length) : std::string_view("\xEF\xBF\xBD");
    at += length;
  }
  return out;
}

std::size_t code_point_count(std::string_view text) noexcept {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    const auto decoded = decode_at(text, at);
    at += decoded ? decoded->length : 1;
  }
  return count;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  while (!text.empty()) {
    const auto decoded = decode_at(text, 0);
    if (!decoded || !is_white_space(decoded->code_point)) break;
    text.remove_prefix(decoded->length);
  }
  while (!text.empty()) {
    const std::size_t start = previous_start(text, text.size());
    const auto decoded = decode_at(text, start);
    if (!decoded || start + decoded->length != text.size() ||
        !is_white_space(decoded->code_point)) {
      break;
    }
    text.remove_suffix(decoded->length);
  }
  return text;
}

}  // namespace tesmari::util
