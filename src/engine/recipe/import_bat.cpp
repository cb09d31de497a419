#include "engine/recipe/import_bat.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "util/text_lines.hpp"
#include "engine/recipe/load_recipe.hpp"
#include "util/ascii_case.hpp"
#include "util/utf8.hpp"

namespace tesmari::engine::recipe {
namespace {

std::string_view strip_double_quotes(std::string_view text) {
  const auto first = text.find_first_not_of('"');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of('"') - first + 1);
}

// The value of "set NAME=value" when `line` assigns the variable of `name_and_equals`.
std::optional<std::string_view> assigned_value(std::string_view line,
                                               std::string_view name_and_equals) {
  if (!util::starts_with_ignoring_ascii_case(line, "set ")) return std::nullopt;
  const std::string_view assignment = strip_double_quotes(line.substr(4));
  if (!util::starts_with_ignoring_ascii_case(assignment, name_and_equals)) return std::nullopt;
  return strip_double_quotes(assignment.substr(name_and_equals.size()));
}

}  // namespace

std::expected<Recipe, EngineError> import_bat_script(const std::filesystem::path& path) {
  const auto text = read_recipe_file_text(path);
  if (!text) return std::unexpected(text.error());
  std::optional<std::string> model;
  std::optional<std::string> image;
  for (const std::string_view line : util::split_lines(*text)) {
    const std::string_view assignment = util::trim_white_space(line);
    if (const auto value = assigned_value(assignment, "IMAGE=")) {
      image = std::string(*value);
    } else if (const auto value = assigned_value(assignment, "MODEL=")) {
      model = std::string(*value);
    }
  }
  if (!model) return std::unexpected(EngineError::RecipeParse{"No MODEL= line found in .bat file"});
  Recipe recipe;
  recipe.name = recipe_name_from_path(path);
  recipe.path = path;
  recipe.backend = BackendKind::TrtLlm;
  recipe.model = std::move(*model);
  recipe.image = std::move(image);
  return recipe;
}

}  // namespace tesmari::engine::recipe
