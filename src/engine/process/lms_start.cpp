#include "engine/process/lms_start.hpp"

#include "engine/process/lms_status.hpp"
#include "engine/process/lms_unload.hpp"
#include "engine/process/log_target.hpp"
#include "engine/process/run_command.hpp"
#include "engine/process/spawn_failure.hpp"
#include "engine/recipe/arg_lookup.hpp"
#include "util/log.hpp"

namespace tesmari::engine::process {

namespace asio = boost::asio;
using recipe::EngineError;

std::vector<std::string> lms_server_start_args(const recipe::Recipe& recipe, std::uint16_t port,
                                               std::string_view host) {
  std::vector<std::string> args{"server", "start",          "--port", std::to_string(port),
                                "--bind", std::string(host)};
  const recipe::TomlValue* cors = recipe::find_arg(recipe, "cors");
  if (cors != nullptr && std::holds_alternative<bool>(*cors) && std::get<bool>(*cors)) {
    args.emplace_back("--cors");
  }
  return args;
}

asio::awaitable<std::expected<BackendProcess, EngineError>> start_lms_backend(
    const recipe::Recipe& recipe, const recipe::LaunchCommand& launch,
    std::shared_ptr<OutputLineSink> sink, OutputCapture capture, std::uint16_t port,
    std::string host) {
  const std::string& program = launch.program;
  std::vector<std::string> status_args{"server", "status", "--json"};
  const auto status = co_await run_command(program, std::move(status_args), *sink);
  if (const auto running = lms_running_port(status ? std::string_view(*status) : "")) {
    log::info(kTarget, "LM Studio server already running on port {}", *running);
    port = *running;
  } else {
    std::vector<std::string> start_args = lms_server_start_args(recipe, port, host);
    auto started = co_await run_command(program, std::move(start_args), *sink);
    if (!started) co_return std::unexpected(std::move(started.error()));
  }
  auto loaded = co_await run_command(program, launch.args, *sink);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));

  const BackendCommand log_stream{program, {"log", "stream", "--source", "server"}, {}};
  auto process = co_await start_backend_process(recipe, log_stream, std::move(host), port, sink,
                                                capture);
  if (!process) {
    co_await unload_lms_model(recipe);
    co_return std::unexpected(spawn_failed(program + " log stream", process.error(),
                                           backend_display_name(recipe.backend, program)));
  }
  log::info(kTarget, "LM Studio log stream spawned with PID {}", describe_pid(process->pid()));
  co_return std::move(*process);
}

}  // namespace tesmari::engine::process
