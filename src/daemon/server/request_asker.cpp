#include "daemon/server/request_asker.hpp"

namespace tesmari::daemon::server {

util::async::BlockingPool::Lane lane_of(const net::Request& request) {
  const net::Peer& peer = request.peer();
  return {.line = peer.place == net::PeerPlace::Local ? util::async::Line::First
                                                      : util::async::Line::Second,
          .number = peer.connection};
}

util::async::BlockingPool::Asker asker_of(const net::Request& request) {
  return {.lane = lane_of(request),
          .gone = [gone = request.client_gone()] { return gone.is_set(); }};
}

}  // namespace tesmari::daemon::server
