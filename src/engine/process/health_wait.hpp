#pragma once
// Waiting until a freshly started back-end answers HTTP.

#include <cstdint>
#include <expected>

#include <boost/asio/awaitable.hpp>

#include "config/daemon_config.hpp"
#include "engine/process/backend_process.hpp"
#include "engine/process/http_probe.hpp"
#include "engine/recipe/backend_kind.hpp"
#include "engine/recipe/engine_error.hpp"

namespace tesmari::engine::process {

// How a back-end shows that it is up.
enum class HealthRoute : std::uint8_t {
  // "/health", else "/v1/models" at once, both without credentials.
  HealthThenModels,
  // "/v1/models" with the record's bearer header once the key has shown up in the
  // output; no request before that (Unsloth Studio).
  ModelsWithApiKey,
};

HealthRoute health_route(recipe::BackendKind kind);

// Polls the back-end at its host and port by the route of its kind, the first attempt
// at once and then one every `interval_ms`, with 2-second requests, until a 2xx answer
// (logs "Model healthy after {:.1}s"), until its process has exited (SpawnFailed "Backend
// process exited before becoming healthy"), or until an attempt starts more than
// `limit_secs` whole seconds after the start (HealthCheckFailed with the limit). Holds
// no lock; `http` and `process` must outlive the call.
boost::asio::awaitable<std::expected<void, recipe::EngineError>> wait_healthy(
    HttpProbe& http, const BackendProcess& process, std::uint64_t limit_secs,
    std::uint64_t interval_ms);

// The daemon's wait: the loopback client, with the limit and pause of `config`.
boost::asio::awaitable<std::expected<void, recipe::EngineError>> wait_healthy(
    const BackendProcess& process, const config::DaemonConfig& config);

}  // namespace tesmari::engine::process
