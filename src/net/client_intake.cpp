#include "net/client_intake.hpp"

#include "platform/platform.hpp"

namespace tesmari::net {

void ClientIntake::restart() {
  held_ = platform::unacknowledged_send_bytes(socket_);
}

bool ClientIntake::took_more() {
  const std::optional<std::size_t> held = platform::unacknowledged_send_bytes(socket_);
  const bool fell = held && held_ && *held < *held_;
  held_ = held;
  return fell;
}

}  // namespace tesmari::net
