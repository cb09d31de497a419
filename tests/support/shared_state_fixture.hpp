#pragma once
// A daemon state with the default configuration and nothing loaded, for tests of routes
// and tasks.

#include <optional>

#include "config/daemon_config.hpp"
#include "daemon/log_buffer.hpp"
#include "daemon/server/shared_state.hpp"

namespace tesmari::test_support {

inline daemon::server::SharedState empty_shared_state() {
  return daemon::server::new_shared_state(config::DaemonConfig{},
                                          daemon::log_buffer::LogBuffer::create(), std::nullopt);
}

}  // namespace tesmari::test_support
