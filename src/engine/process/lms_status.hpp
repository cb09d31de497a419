#pragma once
// Reading LM Studio's "server status --json" answer.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tesmari::engine::process {

// The port of a running LM Studio server: the text from its first "{" on (all of it
// without one) must be one JSON document followed by nothing but white space, with
// "running" true and "port" an integer from 0 to 65535. Nothing otherwise: the server
// then counts as not running.
std::optional<std::uint16_t> lms_running_port(std::string_view status_output);

}  // namespace tesmari::engine::process
