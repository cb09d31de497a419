#pragma once
// The shape shared by the `debug` and `auto-evict` commands: switch one setting of the
// running daemon on or off, or show it. While the daemon cannot be reached, on and off
// write the setting into the user configuration for its next start, and the status
// shows the merged local configuration.

#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/console.hpp"
#include "config/daemon_config.hpp"

namespace tesmari::cli {

enum class SwitchAction { On, Off, Status };

// What tells one switch command from the other.
struct DaemonSwitch {
  std::string_view set_route;     // POST with {"enabled": bool}
  std::string_view status_route;  // GET
  std::string_view status_member;
  std::expected<void, std::string> (*persist)(bool value);
  bool (*configured)(const config::DaemonConfig& config);
  std::string_view enabled_text;
  std::string_view disabled_text;
  // Filled with the saved value's word.
  std::string_view saved_offline_template;
  std::string_view saved_true_word;
  std::string_view saved_false_word;
  std::string_view status_on_text;
  std::string_view status_off_text;
  // Filled with "on" or "off".
  std::string_view configured_template;
};

// Carries out `action` for the switch; returns the exit status.
boost::asio::awaitable<int> run_switch(const DaemonSwitch& daemon_switch, SwitchAction action,
                                       Console& console);

}  // namespace tesmari::cli
