#include "engine/recipe/shell_expansion.hpp"

#include <algorithm>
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

// Where each "${" of a text closes: one past the "}" that matches it, counting the
// "${...}" nested inside as braced_reference_end does, or npos when none does. Found in one
// scan of the text: the defaults pass enters a default to expand what is nested in it, and
// looking each reference's end up afresh would take time of the square of the nesting.
class ReferenceEnds {
 public:
  explicit ReferenceEnds(std::string_view text) {
    std::vector<std::size_t> unclosed;  // indexes into references_, innermost last
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (text[at] == '}') {
        if (unclosed.empty()) continue;
        references_[unclosed.back()].end = at + 1;
        unclosed.pop_back();
      } else if (text.substr(at, 2) == "${") {
        unclosed.push_back(references_.size());
        references_.push_back({.open = at});
        ++at;
      }
    }
  }

  // The end of the reference whose "${" is at `open`.
  std::size_t end_of(std::size_t open) const {
    return std::ranges::lower_bound(references_, open, {}, &Reference::open)->end;
  }

 private:
  struct Reference {
    std::size_t open = 0;
    std::size_t end = std::string_view::npos;
  };
  std::vector<Reference> references_;  // in the order of their "${"
};

// The parts of a "${NAME:+word}" (NAME a run of identifier characters), from the text
// between its braces; nothing when that text is another form.
struct Alternative {
  std::string_view name;
  std::string_view word;
};
std::optional<Alternative> alternative_in(std::string_view inner) {
  const std::string_view name = inner.substr(0, inner.find(':'));
  const std::string_view rest = inner.substr(name.size());
  if (!rest.starts_with(":+") || !is_shell_identifier(name)) return std::nullopt;
  return Alternative{.name = name, .word = rest.substr(2)};
}

// The parts of a "${NAME:-default}", from the text between its braces: NAME is the text
// before its first ":-", and holds no "${"; nothing when that text is another form.
struct Default {
  std::string_view name;
  std::size_t default_start = 0;  // where the default begins in the text between the braces
};
std::optional<Default> default_in(std::string_view inner) {
  const std::size_t separator = inner.find(":-");
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string_view name = inner.substr(0, separator);
  if (name.contains("${")) return std::nullopt;
  return Default{.name = name, .default_start = separator + 2};
}

std::expected<std::string, ExpansionError> expand_defaults(std::string_view text,
                                                           const ShellVars& vars) {
  const ReferenceEnds ends(text);
  std::string out;
  // The closing "}" of each default being expanded, innermost last: the scan goes on
  // inside a default taken and drops its "}" on reaching it.
  std::vector<std::size_t> default_closes;
  std::size_t at = 0;
  while (true) {
    const std::size_t limit = default_closes.empty() ? text.size() : default_closes.back();
    const std::size_t open = text.substr(0, limit).find("${", at);
    if (open == std::string_view::npos) {
      out.append(text.substr(at, limit - at));
      if (default_closes.empty()) break;
      default_closes.pop_back();
      at = limit + 1;
      continue;
    }
    out.append(text.substr(at, open - at));
    const std::size_t end = ends.end_of(open);
    if (end == std::string_view::npos) {
      // Only outside every default: what a default's braces enclose is closed within them.
      out.append(text.substr(open));
      break;
    }
    at = end;
    const std::string_view reference = text.substr(open, end - open);
    const std::string_view inner = reference.substr(2, reference.size() - 3);
    if (const auto alternative = alternative_in(inner)) {
      const auto known = vars.find(std::string(alternative->name));
      if (known == vars.end()) {
        out.append(reference);
      } else if (!known->second.empty()) {
        out.append(alternative->word);
      }
      continue;
    }
    const auto fallback = default_in(inner);
    if (!fallback) {
      out.append(reference);
      continue;
    }
    if (const auto known = vars.find(std::string(fallback->name)); known != vars.end()) {
      out.append(known->second);
    } else if (auto value = environment_value(fallback->name)) {
      out.append(*value);
    } else {
      default_closes.push_back(end - 1);
      at = open + 2 + fallback->default_start;
    }
    if (out.size() > kMaxExpandedBytes) return std::unexpected(too_long());
  }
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
