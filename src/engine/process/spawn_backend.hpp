#pragma once
// Starting the back-end server of a recipe: its launch command and environment from the
// recipe layer, its output captured into a line sink, and its record returned.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "config/daemon_config.hpp"
#include "engine/process/backend_process.hpp"
#include "engine/process/output_line_sink.hpp"
#include "engine/recipe/engine_error.hpp"
#include "engine/recipe/recipe.hpp"
#include "platform/process.hpp"

namespace tesmari::engine::process {

// Builds the launch command with `config`'s back-end address replaced by `host` and
// `port` (its errors are returned as they are, before anything is logged), logs
// "Spawning {kind} backend for model: {model}" (INFO) and "Command: {command}" (DEBUG,
// hub tokens masked), and starts the program with the recipe's environment on top of the
// daemon's. Output is piped into `output` unless `config.verbose` is on, when the
// back-end writes to the daemon's own console. Logs "Process spawned with PID {}".
// A program that cannot be started fails with SpawnFailed "{program}: {error}\n\n{hint}".
// Kind lms takes the LM Studio road (lms_start.hpp). `recipe` and `config` must outlive
// the call.
boost::asio::awaitable<std::expected<BackendProcess, recipe::EngineError>> spawn_backend(
    const recipe::Recipe& recipe, const config::DaemonConfig& config,
    std::shared_ptr<OutputLineSink> output, std::uint16_t port, std::string host);

// The environment changes of a back-end: `env` (hf_token_env's map) in name order, then,
// for kind ollama, OLLAMA_HOST="{host}:{port}", which replaces the recipe's own.
std::vector<platform::EnvChange> backend_env_changes(const recipe::EnvMap& env,
                                                     recipe::BackendKind kind,
                                                     std::string_view host, std::uint16_t port);

}  // namespace tesmari::engine::process
