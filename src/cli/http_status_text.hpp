#pragma once
// The status of a daemon answer as the client commands print it: the three digits, a
// space and the standard reason phrase.

#include <string>

namespace tesmari::cli {

// "500 Internal Server Error"; "599 <unknown status code>" for a code without a
// registered reason phrase. The phrase comes from our own table, never from the answer.
std::string http_status_text(unsigned status);

}  // namespace tesmari::cli
