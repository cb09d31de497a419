/*
 * Reads the OpenCode configuration, inspects or edits its "plugin" array in memory and, for a
 * change, writes the whole document back. Enabling and disabling make all their checks on the
 * document before they call write_opencode_config, so a refusal returns with nothing written. The
 * mark obtained with the read travels with the document to the write.
 */
#include "engine/opencode_plugin/plugin_operations.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/opencode_plugin/opencode_config.hpp"
#include "engine/opencode_plugin/plugin_entry.hpp"
#include "util/json_members.hpp"
#include "util/json_read.hpp"
#include "util/path_text.hpp"

namespace tesmari::engine::opencode_plugin {
namespace {

constexpr const char* kPluginKey = "plugin";

// The document's "plugin" array; null when it has none.
nlohmann::json* plugin_array(nlohmann::json& document) {
  nlohmann::json* plugins = util::find_member(document, kPluginKey);
  return plugins != nullptr && plugins->is_array() ? plugins : nullptr;
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const PluginStatusResponse& status) {
  json = {{"config_found", status.config_found}, {"enabled", status.enabled}};
  util::put_or_null(json, "entry", status.entry);
}

PluginStatusResponse opencode_plugin_status(const PluginPlaces& places) {
  auto config = read_opencode_config(places.config_file);
  PluginStatusResponse status;
  if (!config) {
    // The read error tells a missing file from one that is there but unusable; enabled and entry
    // keep their defaults in both cases.
    status.config_found = config.error().file_found;
    return status;
  }
  status.config_found = true;
  if (const nlohmann::json* plugins = plugin_array(config->document)) {
    if (auto index = find_plugin_entry(*plugins)) {
      status.enabled = true;
      // The conversion cannot meet another type: find_plugin_entry returns the index of a string
      // element only.
      status.entry = (*plugins)[*index].get<std::string>();
    }
  }
  return status;
}

PluginChange enable_opencode_plugin(const PluginPlaces& places) {
  auto config = read_opencode_config(places.config_file);
  if (!config) return std::unexpected(std::move(config.error().message));
  nlohmann::json& document = config->document;
  // The emplace below needs an object: on an array or a number it would throw, and a null document
  // would silently turn into an object.
  if (!document.is_object()) return std::unexpected(std::string("Config is not a JSON object"));
  auto plugins = document.find(kPluginKey);
  if (plugins == document.end()) {
    // emplace yields an iterator to the new empty array, so the code below handles a created and
    // an existing array alike.
    plugins = document.emplace(kPluginKey, nlohmann::json::array()).first;
  } else if (!plugins->is_array()) {
    // Replacing it would silently drop whatever the user keeps there.
    return std::unexpected(
        fmt::format("\"plugin\" in {} is not an array; the file was left unchanged.",
                    util::path_text(*places.config_file)));
  }
  if (find_plugin_entry(*plugins)) {
    return std::unexpected(fmt::format("{} plugin is already enabled.", kPackageName));
  }
  std::string entry = new_plugin_entry(places.source_dirs);
  // The array gets a copy because the success text still needs the entry.
  plugins->push_back(entry);
  // Dereferencing config_file relies on the read above having failed when there is no path.
  if (auto written = write_opencode_config(*places.config_file, document, config->mark); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return fmt::format("Enabled {} plugin: {}", kPackageName, entry);
}

PluginChange disable_opencode_plugin(const PluginPlaces& places) {
  auto config = read_opencode_config(places.config_file);
  if (!config) return std::unexpected(std::move(config.error().message));
  nlohmann::json* plugins = plugin_array(config->document);
  if (plugins == nullptr) {
    return std::unexpected(std::string("No 'plugin' array found in opencode config."));
  }
  const auto index = find_plugin_entry(*plugins);
  if (!index) return std::unexpected(fmt::format("{} plugin is not enabled.", kPackageName));
  // Copied before the erase, which destroys the element; the answer names it afterwards.
  std::string removed = (*plugins)[*index].get<std::string>();
  plugins->erase(*index);
  if (auto written = write_opencode_config(*places.config_file, config->document, config->mark);
      !written) {
    return std::unexpected(std::move(written.error()));
  }
  return fmt::format("Disabled {} plugin (removed {})", kPackageName, removed);
}

PluginStatusResponse opencode_plugin_status() {
  return opencode_plugin_status(plugin_places());
}
PluginChange enable_opencode_plugin() {
  return enable_opencode_plugin(plugin_places());
}
PluginChange disable_opencode_plugin() {
  return disable_opencode_plugin(plugin_places());
}

}  // namespace tesmari::engine::opencode_plugin
