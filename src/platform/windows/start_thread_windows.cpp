#include "platform/start_thread.hpp"

namespace tesmari::platform {

// A thread that starts processes needs nothing of its own on Windows.
void prepare_start_thread() {}

}  // namespace tesmari::platform
