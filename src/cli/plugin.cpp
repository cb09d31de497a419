/*
 * Turns the results of the OpenCode plug-in operations into console text and an exit status.
 * Enabling and disabling share one reporter, since each hands back either a message or an error
 * text, while the status query picks one of three wordings.
 */
#include "cli/plugin.hpp"

#include <fmt/format.h>

#include "engine/opencode_plugin/plugin_entry.hpp"
#include "engine/opencode_plugin/plugin_operations.hpp"

namespace tesmari::cli::plugin {
namespace {

namespace opencode_plugin = engine::opencode_plugin;

int report(const opencode_plugin::PluginChange& change, Console& console) {
  if (!change) {
    console.write_err(change.error() + "\n");
    return 1;
  }
  console.write_out(*change + "\n");
  return 0;
}

}  // namespace

int cmd_enable(Console& console) {
  return report(opencode_plugin::enable_opencode_plugin(), console);
}

int cmd_disable(Console& console) {
  return report(opencode_plugin::disable_opencode_plugin(), console);
}

int cmd_status(Console& console) {
  const opencode_plugin::PluginStatusResponse status = opencode_plugin::opencode_plugin_status();
  // Tested first, so that a missing configuration is not reported as merely disabled.
  if (!status.config_found) {
    console.write_out(fmt::format("{}: no OpenCode config found\n", opencode_plugin::kPackageName));
  } else if (status.enabled && status.entry) {
    // The entry is tested before it is dereferenced; an enabled status without one is printed as
    // disabled.
    console.write_out(
        fmt::format("{}: enabled ({})\n", opencode_plugin::kPackageName, *status.entry));
  } else {
    console.write_out(fmt::format("{}: disabled\n", opencode_plugin::kPackageName));
  }
  return 0;
}

}  // namespace tesmari::cli::plugin
