#pragma once
// How long tests wait for what they expect to happen.

#include <chrono>

namespace tesmari::test_support {

// How long a test waits for what should come at once: generous, for a loaded machine
// (another test suite running beside this one, a sanitizer build). Waiting for something
// that does happen costs only the time it takes.
inline constexpr std::chrono::seconds kPatience{10};

}  // namespace tesmari::test_support
