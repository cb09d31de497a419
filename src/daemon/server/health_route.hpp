#pragma once
// GET "/health": whether the daemon can serve inference right now, judged by asking the
// first loaded back-end for its "/v1/models" within 2 s.

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/shared_state.hpp"
#include "net/response.hpp"

namespace tesmari::daemon::server {

// How long the probe may take to connect and receive the answer's head.
inline constexpr std::chrono::seconds kHealthProbeLimit{2};

// 200 {"status": "ok", ...} when the probed back-end answers 2xx; 503 with
// "model_unavailable" (nothing loaded), "backend_error" (any other status),
// "backend_unavailable" (the request failed) or "timeout". Holds the read lock only to
// copy the first loaded model's address, never during the probe; changes nothing and
// does not renew the model's last use.
boost::asio::awaitable<net::Response> health(SharedState shared);

}  // namespace tesmari::daemon::server
