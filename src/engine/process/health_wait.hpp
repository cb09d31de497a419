#pragma once
// Waiting until a freshly started back-end answers HTTP.

#include <cstdint>
#include <expected>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "engine/process/backend_process.hpp"
#include "engine/process/http_probe.hpp"
#include "engine/process/start_errors.hpp"

namespace tesmari::engine::process {

// How a back-end shows that it is up.
enum class HealthRoute : std::uint8_t {
  // "/health", else "/v1/models" at once, both without credentials.
  HealthThenModels,
  // "/v1/models" with "Bearer {key}" once the key has shown up in the output; no request
  // before that (Unsloth Studio).
  ModelsWithApiKey,
};

using HealthWaitError = std::variant<HealthCheckFailed, SpawnFailed>;

// Polls the back-end at its host and port, the first attempt at once and then one every
// `interval_ms`, with 2-second requests, until a 2xx answer (logs "Model healthy after
// {:.1}s"), until its process has exited (SpawnFailed "Backend process exited before
// becoming healthy"), or until an attempt starts more than `limit_secs` whole seconds
// after the start (HealthCheckFailed with the limit). Holds no lock.
boost::asio::awaitable<std::expected<void, HealthWaitError>> wait_healthy(
    HttpProbe& http, const BackendProcess& process, HealthRoute route, std::uint64_t limit_secs,
    std::uint64_t interval_ms);

}  // namespace tesmari::engine::process
