#include "engine/recipe/import_load_check.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/recipe/load_recipe.hpp"
#include "engine/recipe/recipe_to_toml.hpp"
#include "util/path_text.hpp"

namespace tesmari::engine::recipe {
namespace {

// The numbers (from 1, ascending) of the lines of `text` that hold a NUL character.
std::vector<std::size_t> lines_with_nul(std::string_view text) {
  std::vector<std::size_t> lines;
  std::size_t line = 1;
  for (const char c : text) {
    if (c == '\n') ++line;
    if (c == '\0' && (lines.empty() || lines.back() != line)) lines.push_back(line);
  }
  return lines;
}

// The line to name for a recipe that would not load.
std::size_t line_to_name(std::string_view text, std::span<const ScriptLineSpan> read) {
  const std::vector<std::size_t> nul_lines = lines_with_nul(text);
  for (const ScriptLineSpan& span : read) {
    const auto nul = std::ranges::lower_bound(nul_lines, span.first);
    if (nul != nul_lines.end() && *nul <= span.last) return *nul;
  }
  return read.empty() ? 1 : read.front().first;
}

}  // namespace

std::expected<Recipe, EngineError> loadable_import(Recipe recipe, std::string_view text,
                                                   std::span<const ScriptLineSpan> read) {
  const auto loaded = load_recipe_text(recipe.path, recipe_to_toml(recipe));
  if (loaded) return recipe;
  const std::string path = util::path_text(recipe.path);
  const auto* parse_error = std::get_if<EngineError::RecipeParse>(&loaded.error().kind);
  std::string reason = parse_error ? parse_error->message : fmt_engine_error(loaded.error());
  // The loader names the file first; this error names it once, before the line.
  if (reason.starts_with(path + ": ")) reason.erase(0, path.size() + 2);
  return std::unexpected(
      EngineError::RecipeParse{fmt::format("{}: line {}: the imported recipe would not load: {}",
                                           path, line_to_name(text, read), reason)});
}

}  // namespace tesmari::engine::recipe
