#include "engine/recipe/import_bat.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/recipe/import_load_check.hpp"
#include "engine/recipe/load_recipe.hpp"
#include "util/ascii_case.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace tesmari::engine::recipe {
namespace {

std::string_view strip_double_quotes(std::string_view text) {
  const auto first = text.find_first_not_of('"');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of('"') - first + 1);
}

// The value of "set NAME=value" when `command` assigns the variable of `name_and_equals`.
std::optional<std::string_view> assigned_value(std::string_view command,
                                               std::string_view name_and_equals) {
  if (!util::starts_with_ignoring_ascii_case(command, "set ")) return std::nullopt;
  const std::string_view assignment = strip_double_quotes(command.substr(4));
  if (!util::starts_with_ignoring_ascii_case(assignment, name_and_equals)) return std::nullopt;
  return strip_double_quotes(assignment.substr(name_and_equals.size()));
}

// The commands of a batch line: cmd.exe ends a command at "&" and "|" outside double
// quotes ("set MODEL=x & set IMAGE=y" is two commands, "&&" and "||" too), unless a caret
// escapes the character. Each command is trimmed.
std::vector<std::string_view> batch_commands(std::string_view line) {
  std::vector<std::string_view> commands;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (line[at] == '"') {
      quoted = !quoted;
    } else if (line[at] == '^' && !quoted) {
      ++at;
    } else if ((line[at] == '&' || line[at] == '|') && !quoted) {
      commands.push_back(util::trim_white_space(line.substr(start, at - start)));
      start = at + 1;
    }
  }
  commands.push_back(util::trim_white_space(line.substr(start)));
  return commands;
}

}  // namespace

std::expected<Recipe, EngineError> import_bat_script(const std::filesystem::path& path) {
  const auto text = read_recipe_file_text(path);
  if (!text) return std::unexpected(text.error());
  std::optional<std::string> model;
  std::optional<std::string> image;
  ScriptLineSpan model_line;
  ScriptLineSpan image_line;
  const std::vector<std::string_view> lines = util::split_lines(*text);
  for (std::size_t number = 1; number <= lines.size(); ++number) {
    for (const std::string_view command : batch_commands(lines[number - 1])) {
      if (const auto value = assigned_value(command, "IMAGE=")) {
        image = std::string(*value);
        image_line = {number, number};
      } else if (const auto value = assigned_value(command, "MODEL=")) {
        model = std::string(*value);
        model_line = {number, number};
      }
    }
  }
  if (!model) return std::unexpected(EngineError::RecipeParse{"No MODEL= line found in .bat file"});
  Recipe recipe;
  recipe.name = recipe_name_from_path(path);
  recipe.path = path;
  recipe.backend = BackendKind::TrtLlm;
  recipe.model = std::move(*model);
  recipe.image = std::move(image);
  const ScriptLineSpan read[] = {model_line, image_line};
  return loadable_import(std::move(recipe), *text, std::span(read, image ? 2 : 1));
}

}  // namespace tesmari::engine::recipe
