#include "engine/recipe/shell_expansion.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

#include "config/dirs.hpp"
#include "engine/recipe/hf_token_env.hpp"
#include "engine/recipe/shell_assignment.hpp"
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

// Calls `on_reference(at, length)` for every "${name}" and "$name" in `text`, from the left.
template <typename OnReference>
void for_each_reference(std::string_view text, std::string_view name, OnReference on_reference) {
  for (std::size_t at = text.find('$'); at != std::string_view::npos; at = text.find('$', at)) {
    const std::string_view rest = text.substr(at + 1);
    std::size_t length = 0;
    if (rest.starts_with(name)) {
      length = 1 + name.size();
    } else if (rest.starts_with('{') && rest.substr(1).starts_with(name) &&
               rest.substr(1 + name.size()).starts_with('}')) {
      length = 3 + name.size();
    }
    if (length == 0) {
      ++at;
      continue;
    }
    on_reference(at, length);
    at += length;
  }
}

// Replaces every "${name}" and "$name" in `text` by `value`; the value put in is not
// scanned again. False, with `text` unchanged, when the result would be longer than
// kMaxExpandedBytes.
bool replace_references(std::string& text, std::string_view name, std::string_view value) {
  std::size_t length_after = text.size();
  for_each_reference(text, name, [&](std::size_t, std::size_t length) {
    length_after += value.size();
    length_after -= length;
  });
  if (length_after > kMaxExpandedBytes) return false;
  std::string out;
  out.reserve(length_after);
  std::size_t copied = 0;
  for_each_reference(text, name, [&](std::size_t at, std::size_t length) {
    out.append(text, copied, at - copied).append(value);
    copied = at + length;
  });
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

// A "${NAME:+word}" reference: its name, its word and its end (npos when unclosed).
struct Alternative {
  std::string_view name;
  std::string_view word;
  std::size_t end = std::string_view::npos;
};

// The "${NAME:+word}" that opens at `open`; nothing when the "${" there opens another form.
std::optional<Alternative> alternative_at(std::string_view text, std::size_t open) {
  const std::size_t name_start = open + 2;
  const std::size_t name_end = text.find_first_of(":}", name_start);
  if (name_end == std::string_view::npos || text.substr(name_end, 2) != ":+") return std::nullopt;
  Alternative alternative;
  alternative.name = text.substr(name_start, name_end - name_start);
  if (!is_shell_identifier(alternative.name)) return std::nullopt;
  alternative.end = braced_reference_end(text, open);
  if (alternative.end != std::string_view::npos) {
    const std::size_t word_start = name_end + 2;
    alternative.word = text.substr(word_start, alternative.end - 1 - word_start);
  }
  return alternative;
}

std::expected<std::string, ExpansionError> expand_defaults(std::string_view text,
                                                           const ShellVars& vars) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t open = text.find("${"); open != std::string_view::npos;
       open = text.find("${", at)) {
    out.append(text.substr(at, open - at));
    if (const auto alternative = alternative_at(text, open)) {
      if (alternative->end == std::string_view::npos) {
        at = open;
        break;
      }
      at = alternative->end;
      const auto known = vars.find(std::string(alternative->name));
      if (known == vars.end()) {
        out.append(text.substr(open, at - open));
      } else if (!known->second.empty()) {
        out.append(alternative->word);
      }
      continue;
    }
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

std::size_t braced_reference_end(std::string_view text, std::size_t open) {
  std::size_t depth = 1;
  for (std::size_t at = open + 2; at < text.size(); ++at) {
    if (text[at] == '}') {
      if (--depth == 0) return at + 1;
    } else if (text[at] == '$' && at + 1 < text.size() && text[at + 1] == '{') {
      ++depth;
      ++at;
    }
  }
  return std::string_view::npos;
}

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
    if (!replace_references(*expanded, name, value)) return std::unexpected(too_long());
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
