#include "util/unicode_case.hpp"

#include <algorithm>
#include <cstdint>

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

namespace tesmari::util {
namespace {

icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& unicode) {
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII text maps to ASCII alone under the root locale's full mappings: it needs no ICU.
std::string ascii_mapped(std::string_view text, char from, char to) {
  std::string out(text);
  for (char& c : out) {
    if (c >= from && c <= static_cast<char>(from + 25)) c = static_cast<char>(c - from + to);
  }
  return out;
}

}  // namespace

std::string to_lower_full(std::string_view text) {
  if (is_ascii(text)) return ascii_mapped(text, 'A', 'a');
  return to_utf8(from_utf8(text).toLower(icu::Locale::getRoot()));
}

std::string to_upper_full(std::string_view text) {
  if (is_ascii(text)) return ascii_mapped(text, 'a', 'A');
  return to_utf8(from_utf8(text).toUpper(icu::Locale::getRoot()));
}

}  // namespace tesmari::util
