#include "cli/auto_evict.hpp"

#include "config/switches.hpp"

namespace tesmari::cli::auto_evict {
namespace {

const DaemonSwitch kAutoEvictSwitch{
    .set_route = "/api/auto-evict",
    .status_route = "/api/status",
    .status_member = "auto_evict",
    .persist = &config::set_auto_evict,
    .configured = [](const config::DaemonConfig& config) { return config.auto_evict; },
    .enabled_text =
        "Auto-evict enabled. Resident models will be evicted if needed to fit incoming models.\n",
    .disabled_text =
        "Auto-evict disabled. Loads will error if cached VRAM exceeds free GPU memory.\n",
    .saved_offline_template =
        "Daemon not running. Auto-evict set to {} in config for next startup.\n",
    .saved_true_word = "true",
    .saved_false_word = "false",
    .status_on_text = "Auto-evict: on (evicts resident models if VRAM insufficient)\n",
    .status_off_text = "Auto-evict: off (errors if VRAM insufficient)\n",
    .configured_template = "Config setting: auto-evict is {}\n",
};

}  // namespace

boost::asio::awaitable<int> auto_evict(SwitchAction action, Console& console) {
  return run_switch(kAutoEvictSwitch, action, console);
}

}  // namespace tesmari::cli::auto_evict
