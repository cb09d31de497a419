#include "engine/process/lms_unload.hpp"

#include "config/daemon_config.hpp"
#include "engine/process/tool_runner.hpp"
#include "engine/recipe/launch_command.hpp"
#include "engine/recipe/served_model_name.hpp"
#include "util/log.hpp"

namespace tesmari::engine::process {

boost::asio::awaitable<void> unload_lms_model(const recipe::Recipe& recipe) {
  auto launch = recipe::build_launch_command(recipe, config::load_config());
  if (!launch) co_return;
  co_await run_lms_unload(std::move(launch->program), recipe::served_model_name(recipe));
}

boost::asio::awaitable<void> run_lms_unload(std::string program, std::string model) {
  log::info("tesmari::engine::process", "Unloading LM Studio model {}", model);
  std::vector<std::string> args{"unload", std::move(model)};
  // Unlike the other LM Studio commands, the unload is left to run to its end when the
  // stop that awaits it is abandoned, and its console window is not hidden. Its output
  // goes to the null device rather than to pipes that an abandoned call would close
  // while it still writes.
  ToolStart start;
  start.on_drop = platform::DropEnds::Nothing;
  start.window = platform::ConsoleWindow::Default;
  start.output = platform::OutputMode::Null;
  co_await run_tool(std::move(program), std::move(args), std::nullopt, start);
}

}  // namespace tesmari::engine::process
