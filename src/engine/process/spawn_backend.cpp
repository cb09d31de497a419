#include "engine/process/spawn_backend.hpp"

#include <fmt/format.h>

#include "engine/process/lms_start.hpp"
#include "engine/process/log_target.hpp"
#include "engine/process/spawn_failure.hpp"
#include "engine/recipe/command_display.hpp"
#include "engine/recipe/hf_token_env.hpp"
#include "engine/recipe/launch_command.hpp"
#include "util/log.hpp"

namespace tesmari::engine::process {

namespace asio = boost::asio;
using recipe::BackendKind;
using recipe::EngineError;

std::vector<platform::EnvChange> backend_env_changes(const recipe::EnvMap& env, BackendKind kind,
                                                     std::string_view host, std::uint16_t port) {
  std::vector<platform::EnvChange> changes;
  for (const auto& [name, value] : env) changes.push_back(platform::EnvChange{name, value});
  if (kind == BackendKind::Ollama) {
    changes.push_back(platform::EnvChange{"OLLAMA_HOST", fmt::format("{}:{}", host, port)});
  }
  return changes;
}

asio::awaitable<std::expected<BackendProcess, EngineError>> spawn_backend(
    const recipe::Recipe& recipe, const config::DaemonConfig& config,
    std::shared_ptr<OutputLineSink> output, std::uint16_t port, std::string host) {
  config::DaemonConfig listening = config;
  listening.backend_host = host;
  listening.backend_port_base = port;
  auto launch = recipe::build_launch_command(recipe, listening);
  if (!launch) co_return std::unexpected(std::move(launch.error()));
  const recipe::EnvMap env = recipe::hf_token_env(recipe);

  log::info(kTarget, "Spawning {} backend for model: {}", recipe::listing_word(recipe.backend),
            recipe.model);
  log::debug(kTarget, "Command: {}", recipe::display_command(*launch, env));
  const OutputCapture capture = config.verbose ? OutputCapture::Inherited : OutputCapture::Piped;
  if (recipe.backend == BackendKind::Lms) {
    co_return co_await start_lms_backend(recipe, *launch, std::move(output), capture, port,
                                         std::move(host));
  }

  const BackendCommand command{launch->program, launch->args,
                               backend_env_changes(env, recipe.backend, host, port)};
  auto process =
      co_await start_backend_process(recipe, command, std::move(host), port, output, capture);
  if (!process) {
    co_return std::unexpected(spawn_failed(launch->program, process.error(),
                                           backend_display_name(recipe.backend, launch->program)));
  }
  log::info(kTarget, "Process spawned with PID {}", describe_pid(process->pid()));
  co_return std::move(*process);
}

}  // namespace tesmari::engine::process
