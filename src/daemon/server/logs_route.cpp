/*
 * Selects entries by the query, masks API keys in their messages and answers them as JSON.
 */
#include "daemon/server/logs_route.hpp"

#include <nlohmann/json.hpp>

#include "daemon/server/api_records.hpp"
#include "daemon/server/requests.hpp"
#include "engine/process/api_key.hpp"
#include "net/extract.hpp"

namespace tesmari::daemon::server {

boost::asio::awaitable<net::Response> get_logs(SharedState shared, const net::Request& request) {
  auto query = net::query<LogsQuery>(request);
  if (!query) co_return std::move(query.error());

  LogsResponse response;
  // The read lock lasts only for this statement, so the masking below runs without it and changes
  // the entries of the response.
  response.entries = shared.read()->log_buffer->entries(query->since, query->limit);
  for (log_buffer::LogEntry& entry : response.entries) {
    entry.message = engine::process::mask_api_keys(entry.message);
  }
  co_return net::json_response(200, nlohmann::ordered_json(response));
}

}  // namespace tesmari::daemon::server
