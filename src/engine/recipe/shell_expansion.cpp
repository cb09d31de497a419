#include "engine/recipe/shell_expansion.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

#include "config/dirs.hpp"
#include "engine/recipe/hf_token_env.hpp"
#include "util/env.hpp"
#include "util/path_text.hpp"

namespace tesmari::engine::recipe {
namespace {

ExpansionError too_long() {
  return fmt::format("expanded text is longer than {} MiB", kMaxExpandedBytes >> 20);
}

// Replaces every occurrence of `from` in `text`, scanning left to right; replaced text
// is not scanned again. False, with `text` unchanged, when the result would be longer
// than kMaxExpandedBytes.
bool replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return true;
  if (to.size() > from.size()) {
    std::size_t count = 0;
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + from.size())) {
      ++count;
    }
    if (text.size() + count * (to.size() - from.size()) > kMaxExpandedBytes) return false;
  }
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, copied)) {
    out.append(text, copied, at - copied).append(to);
    copied = at + from.size();
  }
  if (copied == 0) return true;
  out.append(text, copied);
  text = std::move(out);
  return true;
}

// Entries of a table, longest name first; equal lengths keep the table's order.
template <typename Table>
std::vector<const typename Table::value_type*> longest_names_first(const Table& table) {
  std::vector<const typename Table::value_type*> entries;
  for (const auto& entry : table) entries.push_back(&entry);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
  return entries;
}

std::optional<std::string> environment_value(std::string_view name) {
  if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos ||
      is_hub_token_variable(name)) {
    return std::nullopt;
  }
  return util::env_text(std::string(name).c_str());
}

std::expected<std::string, ExpansionError> expand_defaults(std::string_view text,
                                                           const ShellVars& vars) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t open = text.find("${"); open != std::string_view::npos;
       open = text.find("${", at)) {
    out.append(text.substr(at, open - at));
    const std::size_t close = text.find('}', open + 2);
    if (close == std::string_view::npos) {
      at = open;
      break;
    }
    const std::string_view inner = text.substr(open + 2, close - open - 2);
    at = close + 1;
    const std::size_t separator = inner.find(":-");
    if (separator == std::string_view::npos) {
      out.append(text.substr(open, at - open));
      continue;
    }
    const std::string_view name = inner.substr(0, separator);
    if (const auto known = vars.find(std::string(name)); known != vars.end()) {
      out.append(known->second);
    } else if (auto value = environment_value(name)) {
      out.append(*value);
    } else {
      out.append(inner.substr(separator + 2));
    }
    if (out.size() > kMaxExpandedBytes) return std::unexpected(too_long());
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace

std::expected<std::string, ExpansionError> expand_shell_vars(std::string_view text,
                                                             const ShellVars& vars) {
  auto expanded = expand_defaults(text, vars);
  if (!expanded) return expanded;
  if (const auto home = config::home_dir()) {
    const std::string home_text = util::path_text(*home);
    if (!replace_all(*expanded, "$HOME", home_text) ||
        !replace_all(*expanded, "${HOME}", home_text)) {
      return std::unexpected(too_long());
    }
  }
  for (const auto* variable : longest_names_first(vars)) {
    const auto& [name, value] = *variable;
    if (name.empty()) continue;
    if (!replace_all(*expanded, "${" + name + "}", value) ||
        !replace_all(*expanded, "$" + name, value)) {
      return std::unexpected(too_long());
    }
  }
  return expanded;
}

std::expected<std::string, ExpansionError> substitute_vars(std::string_view text,
                                                           const ShellArrays& arrays) {
  std::string substituted(text);
  for (const auto* array : longest_names_first(arrays)) {
    const auto& [name, words] = *array;
    std::string joined;
    for (std::size_t i = 0; i < words.size() && joined.size() <= kMaxExpandedBytes; ++i) {
      if (i > 0) joined += ' ';
      joined += words[i];
    }
    const std::string reference = "${" + name + "[@]}";
    if (joined.size() > kMaxExpandedBytes ||
        !replace_all(substituted, "\"" + reference + "\"", joined) ||
        !replace_all(substituted, reference, joined)) {
      return std::unexpected(too_long());
    }
  }
  return substituted;
}

}  // namespace tesmari::engine::recipe
