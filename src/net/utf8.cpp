#include "net/utf8.hpp"

namespace tesmari::net {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char c) noexcept {
  return (c & 0xC0) == 0x80;
}

// How many bytes of a sequence starting at `pos` are well formed so far, and how long
// the sequence must be; `valid == need` for a complete sequence.
struct SequenceScan {
  std::size_t valid;
  std::size_t need;
};

SequenceScan scan_sequence(std::string_view text, std::size_t pos) noexcept {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {1, 1};
  std::size_t need = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {0, 1};
  }
  std::size_t valid = 1;
  while (valid < need && pos + valid < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos + valid]);
    const bool ok = valid == 1 ? (c >= low && c <= high) : is_continuation(c);
    if (!ok) break;
    ++valid;
  }
  return {valid, need};
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) noexcept {
  const SequenceScan scan = scan_sequence(text, pos);
  return scan.valid == scan.need ? scan.need : 0;
}

bool is_valid_utf8(std::string_view text) noexcept {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = utf8_sequence_length(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const SequenceScan scan = scan_sequence(text, pos);
    if (scan.valid == scan.need) {
      out.append(text.substr(pos, scan.need));
      pos += scan.need;
    } else {
      out.append(kReplacement);
      pos += scan.valid == 0 ? 1 : scan.valid;
    }
  }
  return out;
}

}  // namespace tesmari::net
