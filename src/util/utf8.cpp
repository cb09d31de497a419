#include "util/utf8.hpp"

#include <cstdint>
#include <optional>

#include <unicode/utf8.h>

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

bool is_continuation(char byte) noexcept {
  return (static_cast<std::uint8_t>(byte) & 0xC0) == 0x80;
}

// The start of the code point that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) noexcept {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && is_continuation(text[start])) --start;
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

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) noexcept {
  if (at >= text.size()) return 0;
  const auto decoded = decode_at(text, at);
  return decoded ? decoded->length : 0;
}

std::size_t code_point_count(std::string_view text) noexcept {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    const auto decoded = decode_at(text, at);
    at += decoded ? decoded->length : 1;
  }
  return count;
}

std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string code_points;
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = decode_at(text, at);
    if (!decoded) return std::nullopt;
    code_points.push_back(decoded->code_point);
    at += decoded->length;
  }
  return code_points;
}

void append_utf8(std::string& out, char32_t code_point) {
  const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
  if (surrogate || code_point > 0x10FFFF) code_point = 0xFFFD;
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

std::string to_valid_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(bytes.size());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto size = static_cast<std::int64_t>(bytes.size());
  for (std::int64_t at = 0; at < size;) {
    const std::int64_t start = at;
    UChar32 code_point = 0;
    // ICU advances past the maximal subpart of an ill-formed sequence.
    U8_NEXT(data, at, size, code_point);
    if (code_point < 0) {
      text += kReplacement;
    } else {
      text.append(
          bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    }
  }
  return text;
}

std::string_view first_code_points(std::string_view text, std::size_t count) noexcept {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
    const auto decoded = decode_at(text, at);
    at += decoded ? decoded->length : 1;
  }
  return text.substr(0, at);
}

std::size_t floor_char_boundary(std::string_view text, std::size_t index) noexcept {
  if (index >= text.size()) return text.size();
  // A character has at most three continuation bytes; stray ones further back are
  // malformed text, where any cut is as good as another.
  for (int step = 0; step < 3 && index > 0 && is_continuation(text[index]); ++step) --index;
  return index;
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

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = decode_at(text, at);
    const std::size_t length = decoded ? decoded->length : 1;
    if (decoded && is_white_space(decoded->code_point)) {
      if (at > word_start) words.push_back(text.substr(word_start, at - word_start));
      word_start = at + length;
    }
    at += length;
  }
  if (text.size() > word_start) words.push_back(text.substr(word_start));
  return words;
}

}  // namespace tesmari::util
