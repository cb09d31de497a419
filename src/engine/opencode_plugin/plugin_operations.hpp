#pragma once
// The three operations on the OpenCode plug-in entry: report it, add it, remove it. They
// work on OpenCode's configuration file alone, read it afresh on every call and block on
// file input and output. The `plugin opencode` command and the daemon's
// "/api/plugin/opencode" routes both run them.
//
// No lock coordinates callers: each call reads the file, changes the document in memory
// and replaces the file in one step, so a concurrent editor's change can be lost (the
// last replacement wins) but the file is never left half-written.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/opencode_plugin/plugin_places.hpp"

namespace tesmari::engine::opencode_plugin {

// The status report; its JSON form is {"config_found", "enabled", "entry"} in this order,
// an absent entry written as null.
struct PluginStatusResponse {
  bool config_found = false;         // the configuration file is there
  bool enabled = false;              // it lists an entry of ours
  std::optional<std::string> entry;  // the first entry of ours
};

void to_json(nlohmann::ordered_json& json, const PluginStatusResponse& status);

// A success text or an error text, both meant for a person.
using PluginChange = std::expected<std::string, std::string>;

// Never fails: no path or nothing at it reports config_found false; a file that cannot be
// read or parsed, that has no "plugin" array or no entry of ours in it reports enabled
// false.
PluginStatusResponse opencode_plugin_status(const PluginPlaces& places);

// Appends new_plugin_entry(places.source_dirs) to the "plugin" array, creating the array
// when the document has none, and answers "Enabled opencode-tesmari plugin: {entry}".
// Fails, the file unchanged, with the reading errors of read_opencode_config, then with
//   "Config is not a JSON object"                 the document is not an object
//   "\"plugin\" in {path} is not an array; the file was left unchanged."
//   "opencode-tesmari plugin is already enabled." an entry of ours is listed
// and, the file unchanged, with the write error of write_opencode_config.
PluginChange enable_opencode_plugin(const PluginPlaces& places);

// Removes the first entry of ours (later ones stay) and answers
// "Disabled opencode-tesmari plugin (removed {entry})". Fails, the file unchanged, with
// the reading errors of read_opencode_config, then with
//   "No 'plugin' array found in opencode config." no "plugin" array (or no object)
//   "opencode-tesmari plugin is not enabled."     no entry of ours is listed
// and with the write error of write_opencode_config.
PluginChange disable_opencode_plugin(const PluginPlaces& places);

// The same for this process's places (plugin_places()).
PluginStatusResponse opencode_plugin_status();
PluginChange enable_opencode_plugin();
PluginChange disable_opencode_plugin();

}  // namespace tesmari::engine::opencode_plugin
