/*
 * Stores headers as an ordered list of name and value pairs, matches names without regard to ASCII
 * case, and scans text for bytes that would break a header line. Lookups and removal walk the
 * entries in order through header_name_equals, which reaches the byte comparison here only when
 * the lengths match. The scan is separate from the list: append and set store their text as given,
 * without running it.
 */
#include "net/headers.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tesmari::net {
namespace {

// Whether any byte of the word is zero.
constexpr std::uint64_t has_zero_byte(std::uint64_t word) {
  constexpr std::uint64_t kLow = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  // A zero byte minus 1 borrows and sets its high bit, while ~word drops bytes that had it set
  // already. The borrow may also flag a 0x01 above a zero byte, but a nonzero result still means a
  // real zero exists.
  return (word - kLow) & ~word & kHigh;
}

// Whether the word holds CR, LF or NUL.
constexpr bool has_splitting_byte(std::uint64_t word) {
  constexpr std::uint64_t kEveryCr = 0x0d0d0d0d0d0d0d0d;
  constexpr std::uint64_t kEveryLf = 0x0a0a0a0a0a0a0a0a;
  // XOR turns each byte equal to the pattern into zero, so one zero test serves all three bytes.
  return (has_zero_byte(word) | has_zero_byte(word ^ kEveryCr) | has_zero_byte(word ^ kEveryLf)) !=
         0;
}

std::uint64_t word_at(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

#if defined(__SSE2__)
constexpr std::size_t kBlock = 16;

// Whether the 16 bytes at `at` hold CR, LF or NUL.
bool block_has_splitting_byte(const char* at) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                                                 _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
                                    _mm_cmpeq_epi8(bytes, _mm_setzero_si128()));
  return _mm_movemask_epi8(hits) != 0;
}
#endif

}  // namespace

// Sixteen (or eight) bytes at a time, the last block overlapping the one before it.
bool breaks_header_line(std::string_view text) noexcept {
#if defined(__SSE2__)
  if (text.size() >= kBlock) {
    // The strict comparison leaves the final block to the return below: 40 bytes are checked at 0,
    // 16 and then 24.
    for (std::size_t at = 0; at + kBlock < text.size(); at += kBlock) {
      if (block_has_splitting_byte(text.data() + at)) return true;
    }
    return block_has_splitting_byte(text.data() + text.size() - kBlock);
  }
#endif
  constexpr std::size_t kWord = sizeof(std::uint64_t);
  // Shorter text must not reach the final load, which would start before its first byte.
  if (text.size() < kWord) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
  }
  for (std::size_t at = 0; at + kWord < text.size(); at += kWord) {
    if (has_splitting_byte(word_at(text.data() + at))) return true;
  }
  return has_splitting_byte(word_at(text.data() + text.size() - kWord));
}

bool same_length_header_names_equal(std::string_view a, std::string_view b) noexcept {
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    // Differing bytes are equal only as the two cases of one ASCII letter.
    const unsigned char lower = x | 0x20;
    // The letter range matters: '[' (0x5b) and '{' (0x7b) also differ only by 0x20, yet are not
    // equal.
    if (lower != (y | 0x20) || lower < 'a' || lower > 'z') return false;
  }
  return true;
}

void Headers::append(std::string name, std::string value) {
  entries_.emplace_back(std::move(name), std::move(value));
}

void Headers::set(std::string name, std::string value) {
  erase(name);
  append(std::move(name), std::move(value));
}

std::size_t Headers::erase(std::string_view name) {
  // `name` must not view an entry of this list, since removal moves entries while still comparing.
  return std::erase_if(entries_, [&](const Entry& e) { return header_name_equals(e.name, name); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const Entry& e : entries_) {
    if (header_name_equals(e.name, name)) return e.value;
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const Entry& e : entries_) {
    if (header_name_equals(e.name, name)) values.push_back(e.value);
  }
  return values;
}

}  // namespace tesmari::net
