#include "engine/opencode_plugin/plugin_entry.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/file_system.hpp"
#include "util/path_text.hpp"

namespace tesmari::engine::opencode_plugin {
namespace fs = std::filesystem;
namespace {

// A text of slashes alone shrinks to an empty view, which names_package then refuses.
std::string_view last_component(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  const std::size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

bool names_package(std::string_view component) {
  if (!component.starts_with(kPackageName)) return false;
  const std::string_view rest = component.substr(kPackageName.size());
  // The size check refuses a bare "@": "opencode-tesmari@" leaves "@" and fails,
  // "opencode-tesmari@1" leaves "@1" and passes, "opencode-tesmari-fork" leaves "-fork" and fails.
  return rest.empty() || (rest.size() > 1 && rest.front() == '@');
}

}  // namespace

bool is_plugin_entry(const nlohmann::json& element) {
  // get_ptr gives null instead of throwing when the element is not a string, so mixed arrays can
  // be searched.
  const auto* text = element.get_ptr<const std::string*>();
  return text != nullptr && names_package(last_component(*text));
}

std::optional<std::size_t> find_plugin_entry(const nlohmann::json& plugins) {
  if (!plugins.is_array()) return std::nullopt;
  for (std::size_t i = 0; i < plugins.size(); ++i) {
    if (is_plugin_entry(plugins[i])) return i;
  }
  return std::nullopt;
}

std::string new_plugin_entry(const std::vector<fs::path>& source_dirs) {
  for (const fs::path& dir : source_dirs) {
    std::error_code ec;
    if (!fs::is_regular_file(platform::status(dir / "package.json", ec))) continue;
    std::string text = util::path_text(dir);
    // Entries are told apart by their last "/"-separated component, so a Windows path is
    // written with "/" to stay recognisable as ours.
    if constexpr (fs::path::preferred_separator != '/') std::ranges::replace(text, '\\', '/');
    return "file://" + text;
  }
  return std::string(kPackageName);
}

}  // namespace tesmari::engine::opencode_plugin
