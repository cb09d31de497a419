#include "engine/recipe/shell_expansion.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "config/dirs.hpp"
#include "engine/recipe/hf_token_env.hpp"
#include "engine/recipe/shell_assignment.hpp"
#include "util/env.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace tesmari::engine::recipe {
namespace {

ExpansionError too_long() {
  return fmt::format("expanded text is longer than {} MiB", kMaxExpandedBytes >> 20);
}

// The length of the run of identifier characters (those of a variable's name) at the
// start of `text`.
std::size_t name_length(std::string_view text) {
  std::size_t length = 0;
  while (length < text.size()) {
    const std::size_t step = std::max<std::size_t>(util::utf8_sequence_length(text, length), 1);
    if (!is_shell_identifier(text.substr(length, step))) break;
    length += step;
  }
  return length;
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

std::optional<std::string_view> shell_reference_at(std::string_view text, std::size_t at) {
  const std::size_t name_start = at + 1;
  if (name_start < text.size() && text[name_start] == '{') {
    const std::size_t end = braced_reference_end(text, at);
    return text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  }
  const std::size_t length = name_length(text.substr(name_start));
  if (length == 0) return std::nullopt;
  return text.substr(at, 1 + length);
}

std::expected<std::string, ExpansionError> expand_shell_vars(std::string_view text,
                                                             const ShellVars& vars) {
  auto defaulted = expand_defaults(text, vars);
  if (!defaulted) return defaulted;
  const std::string_view rest = *defaulted;
  const auto home = config::home_dir();
  const std::string home_text = home ? util::path_text(*home) : std::string();
  // The value of the variable `name`: the user's home for HOME when it is known (whatever
  // the script assigned to HOME), else the script's own.
  const auto value_of = [&](std::string_view name) -> const std::string* {
    if (home && name == "HOME") return &home_text;
    const auto found = vars.find(std::string(name));
    return found == vars.end() ? nullptr : &found->second;
  };
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = rest.find('$'); at != std::string_view::npos; at = rest.find('$', at)) {
    std::string_view name;
    std::size_t length = 0;  // of the whole reference
    if (rest.substr(at + 1).starts_with('{')) {
      const std::size_t close = rest.find('}', at + 2);
      if (close != std::string_view::npos) {
        name = rest.substr(at + 2, close - at - 2);
        length = close + 1 - at;
      }
    } else {
      name = rest.substr(at + 1, name_length(rest.substr(at + 1)));
      length = 1 + name.size();
    }
    const std::string* value = name.empty() ? nullptr : value_of(name);
    if (value == nullptr) {
      ++at;
      continue;
    }
    out.append(rest, copied, at - copied).append(*value);
    if (out.size() > kMaxExpandedBytes) return std::unexpected(too_long());
    at += length;
    copied = at;
  }
  out.append(rest, copied);
  if (out.size() > kMaxExpandedBytes) return std::unexpected(too_long());
  return out;
}

std::expected<std::string, ExpansionError> substitute_vars(std::string_view text,
                                                           const ShellArrays& arrays) {
  constexpr std::string_view kAllWords = "[@]}";
  std::map<std::string_view, std::string> joined;  // of the arrays met so far
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find("${"); at != std::string_view::npos; at = text.find("${", at)) {
    const std::size_t name_end = text.find(kAllWords, at + 2);
    const auto array = name_end == std::string_view::npos
                           ? arrays.end()
                           : arrays.find(std::string(text.substr(at + 2, name_end - at - 2)));
    if (array == arrays.end()) {
      at += 2;
      continue;
    }
    auto [words, added] = joined.try_emplace(array->first);
    for (std::size_t i = 0; added && i < array->second.size(); ++i) {
      if (i > 0) words->second += ' ';
      words->second += array->second[i];
      if (words->second.size() > kMaxExpandedBytes) return std::unexpected(too_long());
    }
    std::size_t end = name_end + kAllWords.size();
    std::size_t begin = at;
    // "${NAME[@]}" in double quotes is replaced with its quotes.
    if (begin > copied && text[begin - 1] == '"' && end < text.size() && text[end] == '"') {
      --begin;
      ++end;
    }
    out.append(text, copied, begin - copied).append(words->second);
    if (out.size() > kMaxExpandedBytes) return std::unexpected(too_long());
    at = copied = end;
  }
  out.append(text, copied);
  if (out.size() > kMaxExpandedBytes) return std::unexpected(too_long());
  return out;
}

}  // namespace tesmari::engine::recipe
