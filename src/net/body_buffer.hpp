#pragma once
// The end of a request body's buffer.

#include <string>

namespace tesmari::net {

// Frees the buffer of a request body that has been sent on or replaced, its pages handed
// back to the system at once: the allocator would keep a large buffer's pages for seconds,
// memory that no body budget counts any more.
void free_body_buffer(std::string buffer);

}  // namespace tesmari::net
