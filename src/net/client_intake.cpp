#include "net/client_intake.hpp"

#include "platform/platform.hpp"

namespace tesmari::net {

void ClientIntake::restart() {
  held_ = platform::unacknowledged_send_bytes(socket_);
  restart_at_ = held_;
}

bool ClientIntake::took_more() {
  const std::optional<std::size_t> held = platform::unacknowledged_send_bytes(socket_);
  const bool fell = held && held_ && *held < *held_;
  held_ = held;
  return fell;
}

std::size_t ClientIntake::acknowledged() const {
  const std::optional<std::size_t> held = platform::unacknowledged_send_bytes(socket_);
  return held && restart_at_ && *held < *restart_at_ ? *restart_at_ - *held : 0;
}

}  // namespace tesmari::net
