#pragma once
// The LM Studio road of a back-end start. LM Studio runs its own server, driven through
// its command-line tool: ask whether the server runs, start it when it does not, load
// the recipe's model, and keep the tool's server log stream as the back-end's process.
// The daemon never stops that server; stopping the back-end unloads the model
// (unload_lms_model) and ends the log stream.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/process/backend_process.hpp"
#include "engine/recipe/engine_error.hpp"
#include "engine/recipe/launch_command.hpp"
#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::process {

// "server start --port {port} --bind {host}", then "--cors" when the recipe's argument
// "cors" is the boolean true (the text "true" does not count).
std::vector<std::string> lms_server_start_args(const recipe::Recipe& recipe, std::uint16_t port,
                                               std::string_view host);

// With P the program of `launch` (whose arguments are the model load): runs
// "P server status --json" (a failure reads as not running); when the server runs, logs
// "LM Studio server already running on port {}" and uses its port instead of `port`,
// otherwise runs the server start; runs the model load; then starts
// "P log stream --source server" (environment unchanged, output as `capture` says) and
// logs "LM Studio log stream spawned with PID {}". A failing command fails the start with
// its SpawnFailed; a log stream that cannot start unloads the model first and fails with
// "P log stream: {error}\n\n{hint}". `recipe` and `launch` must outlive the call.
boost::asio::awaitable<std::expected<BackendProcess, recipe::EngineError>> start_lms_backend(
    const recipe::Recipe& recipe, const recipe::LaunchCommand& launch,
    std::shared_ptr<OutputLineSink> sink, OutputCapture capture, std::uint16_t port,
    std::string host);

}  // namespace tesmari::engine::process
