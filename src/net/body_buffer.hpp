#pragma once
// The end of a request body's buffer.

#include <string>

namespace tesmari::net {

// Frees the buffer of a request body that has been sent on or replaced, its pages handed
// back to the system at once when it is large: the allocator would keep them for a while,
// memory that no body budget counts any more. A smaller one's pages are soon reused.
void free_body_buffer(std::string buffer);
// Frees the buffer of a request body whose read ended without it (it failed, or its
// request was ended for its room), its pages handed back from a smaller size on: many
// bodies may end at once, and their buffers are not replaced by larger ones that reuse
// their pages.
void free_unread_body_buffer(std::string buffer);

}  // namespace tesmari::net
