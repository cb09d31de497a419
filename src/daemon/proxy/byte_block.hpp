#pragma once
// Sixteen bytes of a text looked at together, for scans that stop at a few kinds of byte
// (a quote, a backslash): one comparison per kind instead of one per byte and kind.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tesmari::daemon::proxy {

// Sixteen bytes, signed: those that are not ASCII are below zero.
using ByteBlock = signed char __attribute__((vector_size(16)));

// The sixteen bytes at `at`, which must all be readable.
inline ByteBlock load_byte_block(const char* at) {
  ByteBlock block;
  std::memcpy(&block, at, sizeof block);
  return block;
}

// How many bytes come before the first stop: `stops` holds the result of comparisons of a
// block, a byte of all ones where a byte is a stop. sizeof(ByteBlock) when none is.
inline std::size_t bytes_before_stop(ByteBlock stops) {
  std::uint64_t halves[2];
  std::memcpy(halves, &stops, sizeof halves);
  // The first byte in memory is the lowest.
  if constexpr (std::endian::native == std::endian::little) {
    if (halves[0] != 0) return std::countr_zero(halves[0]) / 8;
    if (halves[1] != 0) return 8 + std::countr_zero(halves[1]) / 8;
    return sizeof(ByteBlock);
  } else {
    for (std::size_t i = 0; i < sizeof(ByteBlock); ++i) {
      if (stops[i] != 0) return i;
    }
    return sizeof(ByteBlock);
  }
}

}  // namespace tesmari::daemon::proxy
