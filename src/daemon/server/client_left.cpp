/*
 * Logs the abandoned request's method and target at debug level, then returns a bodiless 503
 * without starting any work.
 */
#include "daemon/server/client_left.hpp"

#include "util/log.hpp"

namespace tesmari::daemon::server {

net::Response client_left(std::string_view log_target, const net::Request& request) {
  log::debug(log_target, "Client left before the answer of {} {} began", request.method(),
             request.target());
  return net::empty_response(503);
}

}  // namespace tesmari::daemon::server
