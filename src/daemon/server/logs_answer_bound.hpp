#pragma once
// How large an answer of GET "/api/logs" can be, so that a client can read any answer the
// daemon gives: the ring holds at most LogBuffer::kCapacity entries, and each message at
// most log::kMaxMessageBytes.

#include <cstddef>

#include "daemon/log_buffer.hpp"
#include "util/log.hpp"

namespace tesmari::daemon::server {

// The most bytes one entry's JSON object takes in the answer. Every message byte takes at
// most six ("\u0001" for a control character; an ill-formed byte becomes the three of
// U+FFFD), and masking an API key adds at most three after a key prefix whose own eleven
// take one each; the rest of the object is at most 102 bytes, with both numbers at 20
// digits.
inline constexpr std::size_t kMaxLogsEntryBytes = 6 * log::kMaxMessageBytes + 128;

// The most bytes of an answer with `entries` entries: theirs, the commas between them and
// {"entries":[...]} around them.
constexpr std::size_t max_logs_answer_bytes(std::size_t entries) {
  return entries * (kMaxLogsEntryBytes + 1) + 16;
}

// The most bytes of any answer, whatever its limit: the whole ring.
inline constexpr std::size_t kMaxLogsAnswerBytes =
    max_logs_answer_bytes(log_buffer::LogBuffer::kCapacity);

}  // namespace tesmari::daemon::server
