/*
 * Copies the occupancy registry's summary in one statement, so the read lock is gone before the
 * answer is built.
 */
#include "daemon/server/queue_route.hpp"

#include <nlohmann/json.hpp>

#include "daemon/occupancy.hpp"

namespace tesmari::daemon::server {

boost::asio::awaitable<net::Response> queue_status(SharedState shared) {
  const occupancy::QueueSummary summary = shared.read()->occupancy->queue_snapshot();
  co_return net::json_response(200, nlohmann::ordered_json(summary));
}

}  // namespace tesmari::daemon::server
