/*
 * Copies what the probe needs of one loaded model under the read lock, then sends that back-end a
 * request with no lock held and turns the outcome into one JSON answer. Nothing loaded, a timeout,
 * another failed request and a status outside 2xx each end in a 503 with their own status word;
 * what remains is the 200. The probe works on its copy throughout, so the model may be stopped
 * while the request is under way.
 */
#include "daemon/server/health_route.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "daemon/server/api_records.hpp"
#include "daemon/server/log_target.hpp"
#include "net/http_message.hpp"
#include "net/upstream_client.hpp"
#include "util/log.hpp"

namespace tesmari::daemon::server {

namespace {

// What the probe needs of the first loaded model, copied under the read lock.
struct ProbedBackend {
  std::string host;
  std::uint16_t port = 0;
  std::string model;
  std::optional<std::string> bearer;
};

// `process` refers into the state and is good only while `state` holds the lock, which ends on
// return, so the result owns its strings. With several models loaded, the one at the map's begin()
// is taken and the others are not asked.
std::optional<ProbedBackend> first_loaded_backend(const SharedState& shared) {
  const auto state = shared.read();
  if (state->loaded.empty()) return std::nullopt;
  const engine::process::BackendProcess& process = state->loaded.begin()->second.process;
  return ProbedBackend{process.host, process.port, process.recipe.model, process.bearer_header()};
}

net::Response health_answer(std::uint16_t status, HealthResponse response) {
  return net::json_response(status, nlohmann::ordered_json(response));
}

// A failed probe: 503 naming the probed back-end.
net::Response failed_probe(std::string status, const std::string& base_url,
                           const ProbedBackend& backend, std::string error) {
  return health_answer(503, {std::move(status), base_url, backend.model, std::move(error)});
}

}  // namespace

boost::asio::awaitable<net::Response> health(SharedState shared) {
  const std::optional<ProbedBackend> backend = first_loaded_backend(shared);
  if (!backend) {
    co_return health_answer(
        503, {"model_unavailable", std::nullopt, std::nullopt, "No model is currently loaded."});
  }
  const std::string base_url = fmt::format("http://{}:{}", backend->host, backend->port);

  net::UpstreamRequest request;
  request.host = backend->host;
  request.port = backend->port;
  request.target = "/v1/models";
  if (backend->bearer) request.headers.push_back({"authorization", *backend->bearer});
  // Only the head is awaited: the answer's body is never read.
  const auto answer = co_await net::open_upstream(std::move(request), kHealthProbeLimit);

  // The error cases must leave first, because the head read further down exists only in a
  // successful answer.
  if (!answer) {
    if (answer.error().is_timeout()) {
      log::error(kTarget, "Health check: connection timeout to {} after 2s", base_url);
      co_return failed_probe("timeout", base_url, *backend, "Connection timed out after 2s.");
    }
    log::error(kTarget, "Health check: backend unreachable at {}. Restart llama-server. ({})",
               base_url, answer.error().message);
    co_return failed_probe("backend_unavailable", base_url, *backend,
                           "Connection failed: " + answer.error().message);
  }
  const unsigned status = answer->head().status;
  // A 204 passes, while a 302 or a 401 ends as "backend_error": the back-end was reached but did
  // not accept the request.
  if (status < 200 || status > 299) {
    co_return failed_probe("backend_error", base_url, *backend,
                           fmt::format("Backend returned HTTP {} {}", status,
                                       net::reason_phrase(status, "<unknown status code>")));
  }
  co_return health_answer(200, {"ok", base_url, backend->model, std::nullopt});
}

}  // namespace tesmari::daemon::server
