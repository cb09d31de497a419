#pragma once
// The plug-in's entry in the "plugin" array of OpenCode's configuration: which elements
// of the array are ours, and the entry that enabling adds.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tesmari::engine::opencode_plugin {

// The plug-in's package name, which is also the name of its source folder.
inline constexpr std::string_view kPackageName = "opencode-tesmari";

// Whether `element` is an entry of ours: a string whose last "/"-separated component
// (trailing slashes ignored) is exactly the package name, or the package name, "@" and a
// version. So "opencode-tesmari", "opencode-tesmari@1.2.3" and
// "file:///home/u/Projects/opencode-tesmari" are ours; "opencode-tesmari-fork",
// "file:///x/opencode-tesmari-fork" and other plug-ins that merely share the prefix are
// not, and neither is an element of another JSON type.
bool is_plugin_entry(const nlohmann::json& element);

// The index of the first entry of ours in the array `plugins`; nothing when it holds none.
std::optional<std::size_t> find_plugin_entry(const nlohmann::json& plugins);

// The entry that enabling adds: "file://" followed by the first of `source_dirs` that
// holds a file "package.json" (the path's UTF-8 text, with "/" as the separator on
// Windows too), or the bare package name when none does.
std::string new_plugin_entry(const std::vector<std::filesystem::path>& source_dirs);

}  // namespace tesmari::engine::opencode_plugin
