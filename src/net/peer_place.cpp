/*
 * Compares exact text, so any other spelling of a loopback address counts as remote.
 */
#include "net/peer_place.hpp"

namespace tesmari::net {

PeerPlace place_of(std::string_view address) {
  return address == "127.0.0.1" || address == "::1" || address == "::ffff:127.0.0.1"
             ? PeerPlace::Local
             : PeerPlace::Remote;
}

}  // namespace tesmari::net
