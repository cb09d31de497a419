#include "main/dispatch.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/auto_evict.hpp"
#include "cli/console.hpp"
#include "cli/debug.hpp"
#include "cli/doctor/doctor.hpp"
#include "cli/list/list.hpp"
#include "cli/logs.hpp"
#include "cli/pick/pick.hpp"
#include "cli/plugin.hpp"
#include "cli/power.hpp"
#include "cli/ps.hpp"
#include "cli/recipe_files/add_recipe.hpp"
#include "cli/recipe_files/copy_recipe.hpp"
#include "cli/recipe_files/remove_recipe.hpp"
#include "cli/reload.hpp"
#include "cli/run/run.hpp"
#include "cli/show/show.hpp"
#include "cli/status/status.hpp"
#include "cli/stop.hpp"
#include "daemon/log_buffer.hpp"
#include "engine/process/gui.hpp"
#include "hf/download.hpp"
#include "main/cli.hpp"
#include "main/logging.hpp"
#include "main/serve_command.hpp"
#include "util/console.hpp"
#include "util/overloaded.hpp"

namespace tesmari::main {
namespace {

using boost::asio::awaitable;

// The answer of a command that finished before the dispatch awaits it.
awaitable<int> finished(int status) {
  co_return status;
}

// The switch action of `debug` or `auto-evict`; the command word alone shows the state.
template <typename Action>
cli::SwitchAction switch_action(std::optional<Action> action) {
  switch (action.value_or(Action::Status)) {
    case Action::On:
      return cli::SwitchAction::On;
    case Action::Off:
      return cli::SwitchAction::Off;
    case Action::Status:
      return cli::SwitchAction::Status;
  }
  return cli::SwitchAction::Status;
}

// `plugin opencode` with its action; blocking file work of a moment.
int run_opencode_plugin(const commands::Opencode& opencode) {
  switch (opencode.action) {
    case OpencodeAction::Enable:
      return cli::plugin::cmd_enable(cli::standard_console());
    case OpencodeAction::Disable:
      return cli::plugin::cmd_disable(cli::standard_console());
    case OpencodeAction::Status:
      return cli::plugin::cmd_status(cli::standard_console());
  }
  return cli::plugin::cmd_status(cli::standard_console());
}

// The one place that maps each command to the code that carries it out. Every branch
// returns the process exit status: 0 when the command finished, 1 after its error. The
// log ring goes to the daemon when the command is `serve`.
awaitable<int> run_command(Command command, std::shared_ptr<daemon::log_buffer::LogBuffer> ring) {
  using namespace commands;
  return std::visit(
      util::Overloaded{
          [&ring](Serve serve) { return run_serve(std::move(serve), std::move(ring)); },
          [](Run options) {
            return cli::run::run(std::move(options.model), std::move(options.prompt),
                                 cli::standard_console());
          },
          [](Models) { return cli::list::list(cli::standard_console()); },
          [](Ps) { return cli::ps::ps(cli::standard_console()); },
          [](Status) { return cli::status::status(cli::standard_console()); },
          [](Reload) { return cli::reload::reload(cli::standard_console()); },
          [](Stop) { return cli::stop::stop(cli::standard_console()); },
          [](Up) { return cli::power::set_auto_load(true, cli::standard_console()); },
          [](Down) { return cli::power::set_auto_load(false, cli::standard_console()); },
          [](Debug debug) {
            return cli::debug::debug(switch_action(debug.action), cli::standard_console());
          },
          [](AutoEvict auto_evict) {
            return cli::auto_evict::auto_evict(switch_action(auto_evict.action),
                                               cli::standard_console());
          },
          [](Show show) {
            return cli::show::show(std::move(show.model), cli::standard_console());
          },
          [](Pull pull) { return hf::models::download_model(std::move(pull.model)); },
          [](Add add) {
            return finished(cli::recipe_files::add_recipe(add.name, add.from, add.force,
                                                          cli::standard_console()));
          },
          [](Cp cp) {
            return finished(
                cli::recipe_files::copy_recipe(cp.src, cp.dst, cli::standard_console()));
          },
          [](Pick pick) {
            return finished(cli::pick::run_pick(pick.model, cli::standard_console()));
          },
          [](Rm rm) {
            return finished(
                cli::recipe_files::remove_recipe(rm.model, rm.force, cli::standard_console()));
          },
          [](Doctor doctor) { return cli::doctor::doctor(doctor.fix, cli::standard_console()); },
          [](Plugin plugin) {
            return finished(run_opencode_plugin(std::get<Opencode>(plugin.command)));
          },
          [](Gui) { return engine::process::launch_gui(); },
          [](Logs logs) {
            return cli::logs::logs(logs.follow, logs.limit, cli::standard_console());
          },
      },
      std::move(command));
}

}  // namespace

awaitable<int> dispatch_command(std::vector<std::string> args) {
  // The ring and the log output exist before the parse, so that even a usage error
  // happens with logging in place.
  auto ring = daemon::log_buffer::LogBuffer::create();
  init_logging(ring, std::nullopt);
  auto cli = Cli::parse(args);
  if (!cli) {
    const ParseExit& exit = cli.error();
    util::write_flushed(exit.status == ParseExit::kHelpStatus ? stdout : stderr, exit.text);
    co_return exit.status;
  }
  co_return co_await run_command(std::move(cli->command), std::move(ring));
}

}  // namespace tesmari::main
