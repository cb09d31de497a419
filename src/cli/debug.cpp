#include "cli/debug.hpp"

#include "config/switches.hpp"

namespace tesmari::cli::debug {
namespace {

const DaemonSwitch kDebugSwitch{
    .set_route = "/api/debug",
    .status_route = "/api/debug",
    .status_member = "enabled",
    .persist = &config::set_verbose,
    .configured = [](const config::DaemonConfig& config) { return config.verbose; },
    .enabled_text = "Debug mode enabled. All input prompts will be logged.\n",
    .disabled_text = "Debug mode disabled.\n",
    .saved_offline_template =
        "Daemon not running. Debug mode set to {} in config for next startup.\n",
    .saved_true_word = "on",
    .saved_false_word = "off",
    .status_on_text = "Debug mode: on (input prompts are logged)\n",
    .status_off_text = "Debug mode: off\n",
    .configured_template = "Config setting: debug mode is {}\n",
};

}  // namespace

boost::asio::awaitable<int> debug(SwitchAction action, Console& console) {
  return run_switch(kDebugSwitch, action, console);
}

}  // namespace tesmari::cli::debug
