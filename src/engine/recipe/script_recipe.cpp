#include "engine/recipe/script_recipe.hpp"

#include <algorithm>
#include <array>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine/recipe/command_recognisers.hpp"
#include "engine/recipe/hf_token_env.hpp"
#include "engine/recipe/import_command.hpp"
#include "engine/recipe/import_load_check.hpp"
#include "engine/recipe/import_notes.hpp"
#include "engine/recipe/inherited_env_value.hpp"
#include "engine/recipe/load_recipe.hpp"
#include "engine/recipe/log_target.hpp"
#include "util/ascii_case.hpp"
#include "util/log.hpp"
#include "util/overloaded.hpp"
#include "util/utf8.hpp"

namespace tesmari::engine::recipe {
namespace {

struct EnvTables {
  EnvMap env;
  EnvMap env_prepend;
};

// Records a variable for the back-end's environment. A plain value replaces the inherited
// value (env). A list of folders that holds the variable's own inherited value puts the
// other folders in front of it (env-prepend), with a WARN when some of them came after
// it in the script. A value that still refers to a variable the script does not set is
// left out with a WARN: the back-end would get the reference as literal text. So is a
// list of the inherited value and other folders separated by ";", with a WARN that names
// the separator. The later assignment of a name replaces an earlier one in either table.
void record_env(EnvTables& tables, const std::string& name, const ShellText& value) {
  tables.env.erase(name);
  tables.env_prepend.erase(name);
  if (value.text.empty() && is_hub_token_variable(name)) return;
  ScriptEnvValue classified = classify_script_env_value(name, value);
  std::visit(
      util::Overloaded{
          [&](ReplacingValue& replacing) { tables.env[name] = std::move(replacing.value); },
          [&](const ExtendingValue& extending) {
            if (!extending.moved_first.empty()) {
              log::warn(kTarget,
                        "{}: the script appends {}, which now comes first, in front of the "
                        "inherited value (a recipe's [env-prepend] can only put folders first)",
                        name,
                        brief_value(fmt::format("{}", fmt::join(extending.moved_first, ":"))));
            }
            if (!extending.folders.empty()) {
              tables.env_prepend[name] = fmt::format("{}", fmt::join(extending.folders, ":"));
            }
          },
          [&](const UnresolvedValue& unresolved) {
            log::warn(kTarget,
                      "{} is left out of the recipe: its value refers to {}, which the script "
                      "does not set and the back-end would get as literal text",
                      name, brief_value(unresolved.reference));
          },
          [&](const SemicolonListValue&) {
            log::warn(kTarget,
                      "{} is left out of the recipe: its value separates folders with \";\", "
                      "and a recipe's [env-prepend] puts folders in front of the inherited "
                      "value with \":\"",
                      name);
          },
      },
      classified);
}

// CAPS cut at "," and blanks, without repeats (ASCII case folded); then "vision" when
// the arguments configure multimodal input.
std::vector<std::string> capabilities(const ScriptSetting& setting, const ArgMap& args) {
  std::vector<std::string> caps;
  const auto has = [&](std::string_view cap) {
    return std::ranges::any_of(caps, [&](const std::string& known) {
      return util::equals_ignoring_ascii_case(known, cap);
    });
  };
  if (const auto listed = setting.variables.find("CAPS"); listed != setting.variables.end()) {
    std::string_view rest = listed->second.text;
    while (!rest.empty()) {
      const std::size_t end = rest.find_first_of(", ");
      const std::string_view piece = util::trim_white_space(rest.substr(0, end));
      if (!piece.empty() && !has(piece)) caps.emplace_back(piece);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  constexpr std::array<std::string_view, 4> kMultimodalArgs = {
      "mm-process-config", "limit-mm-data-per-request", "limit-mm-per-prompt", "mmproj"};
  const bool multimodal = std::ranges::any_of(
      kMultimodalArgs, [&](std::string_view name) { return args.contains(std::string(name)); });
  if (multimodal && !has("vision")) caps.emplace_back("vision");
  return caps;
}

const ShellText* script_variable(const ScriptSetting& setting, const std::string& name) {
  const auto found = setting.variables.find(name);
  return found == setting.variables.end() ? nullptr : &found->second;
}

void add_references(const ShellText& text, std::vector<std::string>& references) {
  for (const std::string_view reference : text.unknown_texts()) {
    if (std::ranges::find(references, reference) == references.end()) {
      references.emplace_back(reference);
    }
  }
}

}  // namespace

std::expected<Recipe, EngineError> script_recipe(const std::filesystem::path& path,
                                                 std::string_view text, const ScriptServer& server,
                                                 const ScriptSetting& setting) {
  EnvTables tables;
  for (const auto& [name, value] : setting.exported) record_env(tables, name, value);
  for (const auto& [name, value] : server.inline_env) record_env(tables, name, value);

  // The words from the program on; a program that "serve" follows by its name alone.
  std::vector<std::string> words;
  std::vector<std::string> references;
  for (std::size_t at = server.program; at < server.words.size(); ++at) {
    words.push_back(server.words[at].text);
    add_references(server.words[at], references);
  }
  const bool serve_form =
      words.size() > 1 && words[1] == "serve" &&
      (server.kind == BackendKind::Vllm || server.kind == BackendKind::SgLang ||
       server.kind == BackendKind::Velquarin || server.kind == BackendKind::Ollama);
  if (serve_form) words.front() = std::string(last_path_component(words.front()));
  auto imported = import_command(words, server.kind);
  if (!imported) return std::unexpected(imported.error());
  warn_not_carried(imported->not_carried);

  Recipe recipe;
  recipe.name = recipe_name_from_path(path);
  recipe.path = path;
  recipe.backend = server.kind;
  recipe.model = std::move(imported->model);
  recipe.binary = std::move(imported->binary);
  recipe.args = std::move(imported->args);
  if (server.kind == BackendKind::Ollama || server.kind == BackendKind::Lms) {
    const ShellText* model = script_variable(setting, "MODEL");
    if ((recipe.model.empty() || recipe.model == "unknown") && model && !model->text.empty()) {
      recipe.model = model->text;
      add_references(*model, references);
    }
    for (const char* name : {"host", "port", "bind", "yes"}) recipe.args.erase(name);
    if (server.kind == BackendKind::Ollama) {
      tables.env.erase("OLLAMA_HOST");
      tables.env_prepend.erase("OLLAMA_HOST");
    }
  }
  if (server.kind == BackendKind::TrtLlm) {
    if (const ShellText* image = script_variable(setting, "IMAGE")) {
      recipe.image = image->text;
      add_references(*image, references);
    }
  }
  if (const ShellText* runtime = script_variable(setting, "RUNTIME")) {
    recipe.runtime = runtime->text;
    add_references(*runtime, references);
  } else if (std::ranges::any_of(server.words, [](const ShellText& word) {
               return word.text.contains("sglang-venv");
             })) {
    recipe.runtime = "sglang-venv";
  }
  recipe.caps = capabilities(setting, recipe.args);
  recipe.env = std::move(tables.env);
  recipe.env_prepend = std::move(tables.env_prepend);
  if (recipe.backend == BackendKind::LlamaCpp && server.program < server.words.size()) {
    settle_llama_program(recipe, server.words[server.program]);
  }
  if (imported->projector_turned_off) warn_projector_off();
  warn_unexpanded(recipe, references);
  if (setting.folder_change) warn_folder_change(recipe, *setting.folder_change);
  std::vector<ScriptLineSpan> read = setting.read_lines;
  read.push_back(server.lines);
  return loadable_import(std::move(recipe), text, read);
}

}  // namespace tesmari::engine::recipe
