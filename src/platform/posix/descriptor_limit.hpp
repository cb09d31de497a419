#pragma once
// The descriptor limit that programs started by this process get, for the process layer:
// the soft limit this process had before platform::raise_descriptor_limit raised its own.

#include <sys/resource.h>

#include <optional>

namespace tesmari::platform::posix {

// The limit to set in a child between fork and exec; nothing when this process never
// raised its own, and the child keeps the one it inherits.
std::optional<rlimit> children_descriptor_limit();

}  // namespace tesmari::platform::posix
