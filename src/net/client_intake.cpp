#include "net/client_intake.hpp"

#include "platform/platform.hpp"

namespace tesmari::net {

void ClientIntake::restart(std::intptr_t native_socket) {
  held_ = platform::unacknowledged_send_bytes(native_socket);
}

bool ClientIntake::took_more(std::intptr_t native_socket) {
  const std::optional<std::size_t> held = platform::unacknowledged_send_bytes(native_socket);
  const bool fell = held && held_ && *held < *held_;
  held_ = held;
  return fell;
}

}  // namespace tesmari::net
