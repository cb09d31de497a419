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

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct SequenceRule {
  std::size_t length = 0;  // 0: the byte cannot start a sequence
  std::uint8_t second_min = 0x80;
  std::uint8_t second_max = 0xBF;
};

// The well-formed byte sequences of the Unicode standard (table 3-7).
SequenceRule rule_for(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {};
}

// The length of the valid sequence at the start of `rest`, or 0 with `consumed` set to
// the bytes of its maximal invalid prefix.
std::size_t valid_sequence(std::string_view rest, std::size_t& consumed) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(rest[i]); };
  const SequenceRule rule = rule_for(byte(0));
  consumed = 1;
  if (rule.length == 0) return 0;
  if (rest.size() < 2 || byte(1) < rule.second_min || byte(1) > rule.second_max) return 0;
  for (std::size_t i = 2; i < rule.length; ++i) {
    consumed = i;
    if (i >= rest.size() || byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return rule.length;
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

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      out.push_back(bytes[i++]);
      continue;
    }
    std::size_t consumed = 0;
    if (const std::size_t length = valid_sequence(bytes.substr(i), consumed)) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append(kReplacement);
      i += consumed;
    }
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
