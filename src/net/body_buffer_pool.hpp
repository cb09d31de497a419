#pragma once
// Large request-body buffers kept warm between requests. A body of a known large size is
// read into a buffer that an earlier request left behind, whose pages the process already
// holds, instead of into fresh memory that the kernel must fault in and zero page by page.
// A few buffers are kept; one that no request took or gave back between two calls of
// release_idle_body_buffers goes back to the system.
//
// Safe for concurrent use from any thread.

#include <cstddef>
#include <string>

namespace tesmari::net {

// Buffers smaller than this are neither kept nor taken: the allocator serves them well.
inline constexpr std::size_t kSmallestKeptBodyBuffer = std::size_t{1} << 20;

// An empty string with room for at least `capacity` bytes: the smallest kept buffer that
// has the room, else a new one.
std::string take_body_buffer(std::size_t capacity);

// Keeps `buffer`, its bytes dropped, for a later take_body_buffer when it is large
// enough and the pool has room; frees it otherwise.
void give_back_body_buffer(std::string buffer);

// Frees the kept buffers that stayed unused since the last call.
void release_idle_body_buffers();

}  // namespace tesmari::net
