/*
 * Writes log warnings about the places where an imported recipe differs from its script, with long
 * texts shortened by brief_value. The warn functions only read their arguments, while
 * settle_llama_program also edits the recipe and clears its binary in two of its cases. Because
 * warn_unexpanded and warn_folder_change look at that same binary, what they report depends on
 * whether settle_llama_program ran before them.
 */
#include "engine/recipe/import_notes.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/runtime.hpp"
#include "engine/recipe/hf_ref.hpp"
#include "engine/recipe/log_target.hpp"
#include "engine/recipe/shell_quote.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tesmari::engine::recipe {
namespace {

// Counted in code points, not bytes, so a cut does not split a UTF-8 sequence.
constexpr std::size_t kBriefCharacters = 80;
// The most of a list of words one warning shows.
constexpr std::size_t kListedCharacters = 400;
constexpr std::string_view kLlamaServer = "llama-server";

// Where the program's own name begins: after its last "/" or "\", or where
// "llama-server" stands when a reference runs up to it ("%~dp0llama-server.exe").
std::size_t name_start(std::string_view program) {
  // The search for the name starts after the last separator, so a folder that itself contains
  // "llama-server" is not taken for the program. "%~dp0llama-server.exe" has no separator: the
  // search starts at 0 and finds the name at 5.
  const std::size_t separator = program.find_last_of("/\\");
  const std::size_t after = separator == std::string_view::npos ? 0 : separator + 1;
  const std::size_t name = program.find(kLlamaServer, after);
  return name == std::string_view::npos ? after : name;
}

// Whether a path is read from the folder its reader runs in.
bool is_relative_path(std::string_view path) {
  // An empty path counts as not relative, which also keeps it out of the folder warning.
  if (path.empty() || path.starts_with('/') || path.starts_with('~') || path.starts_with('\\')) {
    return false;
  }
  return !(path.size() > 1 && path[1] == ':');  // "C:\models"
}

}  // namespace

std::string brief_value(std::string_view value) {
  // A text of exactly 80 characters stays whole; one of 81 becomes 80 characters plus the
  // ellipsis.
  if (util::code_point_count(value) <= kBriefCharacters) return std::string(value);
  return std::string(util::first_code_points(value, kBriefCharacters)) + "…";
}

void warn_not_carried(std::span<const std::string> words) {
  if (words.empty()) return;
  std::vector<std::string> quoted;
  // Each word is shortened before it is quoted, so the ellipsis falls inside the quoting. The
  // later cut at 400 characters works on the joined list and can end in the middle of a word.
  for (const std::string& word : words) quoted.push_back(shell_quote(brief_value(word)));
  std::string listed = fmt::format("{}", fmt::join(quoted, " "));
  if (util::code_point_count(listed) > kListedCharacters) {
    listed = std::string(util::first_code_points(listed, kListedCharacters)) + "…";
  }
  log::warn(kTarget,
            "The recipe leaves out words of the server's command that it cannot read as flags "
            "or their values: {}",
            listed);
}

void warn_unexpanded(const Recipe& recipe, std::span<const std::string> references) {
  std::vector<std::string> found;
  const auto look_in = [&](std::string_view text) {
    // Matches are collected with their positions and then sorted, so the warning follows the order
    // of the text, not the order of `references`.
    std::vector<std::pair<std::size_t, const std::string*>> here;
    for (const std::string& reference : references) {
      // An empty reference would match at every position, and the step of its size, 0, would keep
      // the loop at the same place forever.
      if (reference.empty()) continue;
      for (std::size_t at = text.find(reference); at != std::string_view::npos;
           at = text.find(reference, at + reference.size())) {
        here.emplace_back(at, &reference);
      }
    }
    std::ranges::sort(here);
    for (const auto& [at, reference] : here) {
      // Duplicates are compared in shortened form, so two long references that share their first
      // 80 characters are listed once.
      const std::string shown = brief_value(*reference);
      if (std::ranges::find(found, shown) == found.end()) found.push_back(shown);
    }
  };
  look_in(recipe.model);
  for (const auto* text : {&recipe.binary, &recipe.image, &recipe.runtime}) {
    if (*text) look_in(**text);
  }
  for (const auto& [name, value] : recipe.args) {
    // Only values held as a single string are searched.
    if (const auto* text = std::get_if<std::string>(&value)) look_in(*text);
  }
  if (found.empty()) return;
  log::warn(kTarget,
            "The recipe keeps {} as written, and the back-end would get that text itself: the "
            "import does not run the script, and knows only the variables the script sets",
            fmt::join(found, ", "));
}

void settle_llama_program(Recipe& recipe, const ShellText& program) {
  const std::size_t name = name_start(program.text);
  // With "$DIR/llama-server" the name starts at 5, and an unknown "$DIR" lies before it, so the
  // folder shown is "$DIR". A bare "llama-server" has its name at 0 and skips this branch.
  if (name > 0 && program.touches_unknown(0, name)) {
    std::string_view folder = std::string_view(program.text).substr(0, name);
    if (folder.size() > 1 && (folder.ends_with('/') || folder.ends_with('\\'))) {
      folder.remove_suffix(1);
    }
    // `folder` views program.text and not the recipe's binary, so it is still valid in the warning
    // after this reset.
    recipe.binary.reset();
    log::warn(kTarget,
              "The script runs llama-server from {}, a folder known only when the script "
              "runs: the recipe runs the llama-server of the configuration instead ([paths] "
              "llama-server in config.toml, else the one on PATH)",
              brief_value(folder));
    return;
  }
  // An absent binary compares unequal here and also skips the warning below, so such a recipe
  // passes through unchanged.
  if (recipe.binary == config::default_program::kLlamaServer) {
    recipe.binary.reset();
    return;
  }
  if (recipe.binary) {
    log::warn(kTarget,
              "The recipe runs {} as its binary, which the daemon starts only when it runs "
              "with --allow-custom-binaries; or define a runtime for it in config.toml and name "
              "that runtime in the recipe",
              brief_value(*recipe.binary));
  }
}

void warn_projector_off() {
  log::warn(kTarget,
            "The recipe adds no-mmproj = true, which the script does not give: with -hf, "
            "llama-server would load the model repository's multimodal projector too. To keep "
            "vision, delete no-mmproj from the recipe's [args]");
}

void warn_folder_change(const Recipe& recipe, std::string_view change) {
  std::vector<std::string> relative;
  if (recipe.binary && is_relative_path(*recipe.binary)) {
    relative.push_back("binary " + brief_value(*recipe.binary));
  }
  // "unknown" stands for a command without a model, and a hub reference can look like a relative
  // path, so both are ruled out before the path test.
  if (recipe.backend == BackendKind::LlamaCpp && recipe.model != "unknown" &&
      !parse_hf_ref(recipe.model) && is_relative_path(recipe.model)) {
    relative.push_back("model " + brief_value(recipe.model));
  }
  if (relative.empty()) return;
  log::warn(kTarget,
            "{} comes before the server: the recipe's {} {} read from the folder the daemon runs "
            "in, not from the one the script changes to",
            change, fmt::join(relative, " and "), relative.size() > 1 ? "are" : "is");
}

}  // namespace tesmari::engine::recipe
