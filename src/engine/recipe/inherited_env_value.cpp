#include "engine/recipe/inherited_env_value.hpp"

#include <algorithm>
#include <optional>

#include "engine/recipe/shell_assignment.hpp"
#include "util/utf8.hpp"

namespace tesmari::engine::recipe {
namespace {

// The reference that starts at the "$" at `at`, as written; nothing when that "$" starts
// none (a "$" at the end, or before a blank or punctuation).
std::optional<std::string_view> reference_at(std::string_view text, std::size_t at) {
  const std::size_t name_start = at + 1;
  if (name_start < text.size() && text[name_start] == '{') {
    const std::size_t close = text.find('}', name_start);
    return text.substr(at,
                       close == std::string_view::npos ? std::string_view::npos : close + 1 - at);
  }
  std::size_t end = name_start;
  while (end < text.size()) {
    const std::size_t length = std::max<std::size_t>(util::utf8_sequence_length(text, end), 1);
    if (!is_shell_identifier(text.substr(end, length))) break;
    end += length;
  }
  if (end == name_start) return std::nullopt;
  return text.substr(at, end - at);
}

std::optional<std::string_view> first_reference(std::string_view text) {
  for (std::size_t at = text.find('$'); at != std::string_view::npos; at = text.find('$', at + 1)) {
    if (const auto reference = reference_at(text, at)) return reference;
  }
  return std::nullopt;
}

std::vector<std::string_view> folders_of(std::string_view value) {
  std::vector<std::string_view> folders;
  while (true) {
    const std::size_t colon = value.find(':');
    folders.push_back(value.substr(0, colon));
    if (colon == std::string_view::npos) return folders;
    value.remove_prefix(colon + 1);
  }
}

}  // namespace

ScriptEnvValue classify_script_env_value(std::string_view name, std::string_view value) {
  const std::string plain_self = "$" + std::string(name);
  const std::string braced_self = "${" + std::string(name) + "}";
  const auto is_self = [&](std::string_view folder) {
    return folder == plain_self || folder == braced_self;
  };

  ExtendingValue extending;
  bool holds_self = false;
  std::optional<std::string_view> unresolved;
  for (const std::string_view folder : folders_of(value)) {
    if (is_self(folder)) {
      holds_self = true;
      continue;
    }
    if (!unresolved) unresolved = first_reference(folder);
    if (folder.empty()) continue;
    extending.folders.emplace_back(folder);
    if (holds_self) extending.moved_first.emplace_back(folder);
  }
  if (unresolved) return UnresolvedValue{std::string(*unresolved)};
  if (holds_self) return extending;
  return ReplacingValue{std::string(value)};
}

}  // namespace tesmari::engine::recipe
