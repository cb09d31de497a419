#pragma once
// What a back-end's output left in the log buffer.

#include <string_view>

#include "daemon/log_buffer.hpp"

namespace tesmari::test_support {

// Whether the newest 2000 entries hold a back-end line `message` of `level`.
bool has_backend_line(const daemon::log_buffer::LogBuffer& buffer,
                      daemon::log_buffer::LogLevel level, std::string_view message);

}  // namespace tesmari::test_support
