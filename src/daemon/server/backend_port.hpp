#pragma once
// The port of a back-end about to start.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "daemon/server/daemon_state.hpp"

namespace tesmari::daemon::server {

inline constexpr std::string_view kNoFreeBackendPort =
    "No free backend ports available for additional loaded models";

// The first port from the configuration's `backend_port_base` up to 65535 that no loaded
// or loading model uses and on which a test listener at `backend_host` can be opened
// (and is closed again at once); kNoFreeBackendPort when there is none. Ports of models
// being stopped count only through the test listener.
//
// REQUIRES: the state lock held (read suffices). The test listeners run on the calling
// thread.
std::expected<std::uint16_t, std::string> choose_backend_port(const DaemonState& state);

}  // namespace tesmari::daemon::server
