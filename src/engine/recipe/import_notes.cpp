#include "engine/recipe/import_notes.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/runtime.hpp"
#include "engine/recipe/log_target.hpp"
#include "engine/recipe/shell_expansion.hpp"
#include "engine/recipe/shell_words.hpp"
#include "util/log.hpp"

namespace tesmari::engine::recipe {
namespace {

// The end of the command substitution "$(...)" that begins at `at`, nested parentheses
// counted; the end of the text when nothing closes it.
std::size_t substitution_end(std::string_view text, std::size_t at) {
  std::size_t depth = 0;
  for (std::size_t end = at + 1; end < text.size(); ++end) {
    if (text[end] == '(') ++depth;
    if (text[end] == ')' && --depth == 0) return end + 1;
  }
  return text.size();
}

// The reference that begins at `at`: "$NAME", "${...}", "$(...)", "`...`" or one of the
// shell's own parameters ("$@", "$*", "$#", "$?", "$$", "$!").
std::optional<std::string_view> reference_at(std::string_view text, std::size_t at) {
  if (text[at] == '`') {
    const std::size_t close = text.find('`', at + 1);
    return text.substr(at, close == std::string_view::npos ? close : close + 1 - at);
  }
  if (text[at] != '$' || at + 1 == text.size()) return std::nullopt;
  if (text[at + 1] == '(') return text.substr(at, substitution_end(text, at) - at);
  if (std::string_view("@*#?$!").contains(text[at + 1])) return text.substr(at, 2);
  return shell_reference_at(text, at);
}

void add_references(std::string_view text, std::vector<std::string>& found) {
  for (std::size_t at = 0; at < text.size();) {
    const auto reference = reference_at(text, at);
    if (!reference) {
      ++at;
      continue;
    }
    if (std::ranges::find(found, *reference) == found.end()) found.emplace_back(*reference);
    at += reference->size();
  }
}

// The text before the last "/" of `program`; empty when it has none.
std::string_view folder_of(std::string_view program) {
  const std::size_t slash = program.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : program.substr(0, slash);
}

}  // namespace

void warn_not_carried(std::span<const std::string> words) {
  if (words.empty()) return;
  std::vector<std::string> quoted;
  for (const std::string& word : words) quoted.push_back(shell_quote(word));
  log::warn(kTarget,
            "The recipe leaves out words of the server's command that it cannot read as flags "
            "or their values: {}",
            fmt::join(quoted, " "));
}

void warn_unexpanded(const Recipe& recipe) {
  std::vector<std::string> found;
  add_references(recipe.model, found);
  for (const auto* text : {&recipe.binary, &recipe.image, &recipe.runtime}) {
    if (*text) add_references(**text, found);
  }
  for (const auto& [name, value] : recipe.args) {
    if (const auto* text = std::get_if<std::string>(&value)) add_references(*text, found);
  }
  if (found.empty()) return;
  log::warn(kTarget,
            "The recipe keeps {} as written, and the back-end would get that text itself: the "
            "import does not run the script, and knows only the variables the script sets",
            fmt::join(found, ", "));
}

void settle_llama_program(Recipe& recipe, std::string_view program) {
  const std::string_view folder = folder_of(program);
  if (folder.find_first_of("$`") != std::string_view::npos) {
    recipe.binary.reset();
    log::warn(kTarget,
              "The script runs llama-server from {}, a folder known only when the script "
              "runs: the recipe runs the llama-server of the configuration instead ([paths] "
              "llama-server in config.toml, else the one on PATH)",
              folder);
    return;
  }
  if (recipe.binary == config::default_program::kLlamaServer) {
    recipe.binary.reset();
    return;
  }
  if (recipe.binary) {
    log::warn(kTarget,
              "The recipe runs {} as its binary, which the daemon starts only when it runs "
              "with --allow-custom-binaries; or define a runtime for it in config.toml and name "
              "that runtime in the recipe",
              *recipe.binary);
  }
}

}  // namespace tesmari::engine::recipe
