#include "engine/recipe/import_script.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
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
#include "engine/recipe/script_lines.hpp"
#include "engine/recipe/shell_assignment.hpp"
#include "engine/recipe/shell_expansion.hpp"
#include "engine/recipe/shell_words.hpp"
#include "engine/recipe/simple_commands.hpp"
#include "util/ascii_case.hpp"
#include "util/log.hpp"
#include "util/overloaded.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace tesmari::engine::recipe {
namespace {

constexpr std::string_view kLlamaServer = "llama-server";
constexpr std::string_view kTrtLlmServe = "trtllm-serve";
// The most words an array may hold; a line such as "X+=(${X[@]} ${X[@]})" triples it.
constexpr std::size_t kMaxArrayWords = 10'000;

// What the lines read so far have set up.
struct ScriptState {
  ShellVars vars;
  ShellArrays arrays;
  EnvMap env;
  EnvMap env_prepend;
  std::vector<bool> conditions;      // one per open recognised `if` block
  std::size_t false_conditions = 0;  // of `conditions`, so that a line's test takes no walk
  // The lines that changed what the import knows, in order.
  std::vector<ScriptLineSpan> read_lines;
  // The first bound that a line ran past; the import fails with it after that line.
  std::optional<std::string> refusal;

  // The text of an expansion; empty, with the refusal noted, when it was refused.
  std::string accept(std::expected<std::string, ExpansionError> expanded) {
    if (expanded) return std::move(*expanded);
    if (!refusal) refusal = std::move(expanded.error());
    return {};
  }
  std::string expand(std::string_view text) { return accept(expand_shell_vars(text, vars)); }
  // Variables, then arrays, as a command line or an array's words are expanded.
  std::string expand_with_arrays(std::string_view text) {
    return accept(substitute_vars(expand(text), arrays));
  }
  bool reading() const { return false_conditions == 0; }
  void open_block(bool condition) {
    conditions.push_back(condition);
    if (!condition) ++false_conditions;
  }
  void close_block() {
    if (conditions.empty()) return;
    if (!conditions.back()) --false_conditions;
    conditions.pop_back();
  }
};

// The line that starts the server, expanded, the kind it starts, the words of the simple
// command that starts it and where the line stands in the script.
struct CommandLine {
  BackendKind kind = BackendKind::Vllm;
  std::string text;
  std::vector<std::string> words;
  ScriptLineSpan span;
};

// Records a variable for the back-end's environment. A plain value replaces the inherited
// value (env). A list of folders that holds the variable's own inherited value puts the
// other folders in front of it (env-prepend), with a WARN when some of them came after
// it in the script. A value that still refers to a variable the script does not set is
// left out with a WARN: the back-end would get the reference as literal text. So is a
// list of the inherited value and other folders separated by ";", with a WARN that names
// the separator. The later assignment of a name replaces an earlier one in either table.
void record_env(ScriptState& state, const std::string& name, std::string_view value) {
  state.env.erase(name);
  state.env_prepend.erase(name);
  if (value.empty() && is_hub_token_variable(name)) return;
  ScriptEnvValue classified = classify_script_env_value(name, value);
  std::visit(
      util::Overloaded{
          [&](ReplacingValue& replacing) { state.env[name] = std::move(replacing.value); },
          [&](const ExtendingValue& extending) {
            if (!extending.moved_first.empty()) {
              log::warn(kTarget,
                        "{}: the script appends {}, which now comes first, in front of the "
                        "inherited value (a recipe's [env-prepend] can only put folders first)",
                        name, fmt::join(extending.moved_first, ":"));
            }
            if (!extending.folders.empty()) {
              state.env_prepend[name] = fmt::format("{}", fmt::join(extending.folders, ":"));
            }
          },
          [&](const UnresolvedValue& unresolved) {
            log::warn(kTarget,
                      "{} is left out of the recipe: its value refers to {}, which the script "
                      "does not set and the back-end would get as literal text",
                      name, unresolved.reference);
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

// "if [ A = B ]; then": pushes whether the expanded operands are equal. Other conditions
// push nothing (false is returned and the line is read on as an ordinary line).
bool read_if(ScriptState& state, std::string_view line) {
  constexpr std::string_view kOpen = "if [ ";
  constexpr std::string_view kClose = " ]; then";
  if (line.size() < kOpen.size() + kClose.size() || !line.starts_with(kOpen) ||
      !line.ends_with(kClose)) {
    return false;
  }
  const std::string_view condition =
      util::trim_white_space(line.substr(kOpen.size(), line.size() - kOpen.size() - kClose.size()));
  const std::size_t equals = condition.find(" = ");
  if (equals == std::string_view::npos) return false;
  const auto operand = [&](std::string_view text) {
    return state.expand(strip_matching_quotes(util::trim_white_space(text)));
  };
  state.open_block(operand(condition.substr(0, equals)) == operand(condition.substr(equals + 3)));
  return true;
}

void read_export(ScriptState& state, std::string_view rest) {
  const auto assignment = parse_assignment(rest);
  if (!assignment) return;
  std::string value = state.expand(assignment->value);
  record_env(state, assignment->name, value);
  state.vars[assignment->name] = std::move(value);
}

// "NAME=()" and "NAME+=(words)"; false for any other line.
bool read_array(ScriptState& state, std::string_view line) {
  if (line.ends_with("=()")) {
    const std::string_view name = util::trim_white_space(line.substr(0, line.size() - 3));
    if (is_shell_identifier(name)) {
      state.arrays[std::string(name)].clear();
      return true;
    }
  }
  const std::size_t append = line.find("+=(");
  if (append == std::string_view::npos || line.size() <= append + 3 || !line.ends_with(')')) {
    return false;
  }
  const std::string_view name = util::trim_white_space(line.substr(0, append));
  if (!is_shell_identifier(name)) return false;
  const std::string_view inner =
      util::trim_white_space(line.substr(append + 3, line.size() - append - 4));
  const std::vector<std::string> added = shell_split(state.expand_with_arrays(inner));
  std::vector<std::string>& words = state.arrays[std::string(name)];
  words.insert(words.end(), added.begin(), added.end());
  std::size_t bytes = 0;
  for (const std::string& word : words) bytes += word.size();
  if (!state.refusal && words.size() > kMaxArrayWords) {
    state.refusal = fmt::format("array '{}' holds more than {} words", name, kMaxArrayWords);
  } else if (!state.refusal && bytes > kMaxExpandedBytes) {
    state.refusal = fmt::format("array '{}' holds more than {} MiB", name, kMaxExpandedBytes >> 20);
  }
  return true;
}

// "NAME=VALUE" with an identifier name before the first "=", the value as written.
std::optional<ShellAssignment> inline_assignment(std::string_view word) {
  const std::size_t equals = word.find('=');
  if (equals == std::string_view::npos || !is_shell_identifier(word.substr(0, equals))) {
    return std::nullopt;
  }
  return ShellAssignment{std::string(word.substr(0, equals)), std::string(word.substr(equals + 1))};
}

// Whether `word` names the program `name` that a command runs: it holds the name (as
// "llama-server.exe" or "/opt/llama.cpp/bin/llama-server" do), is no flag and no
// NAME=VALUE pair, and its last path component holds no blank, so that a phrase such as
// "starting llama-server" is no program.
bool names_program(std::string_view word, std::string_view name) {
  return word.contains(name) && !word.starts_with('-') && !inline_assignment(word) &&
         std::ranges::none_of(last_path_component(word),
                              [](char c) { return c == ' ' || c == '\t'; });
}

std::optional<BackendKind> server_kind(std::span<const std::string> words) {
  if (is_vllm_command(words)) return BackendKind::Vllm;
  if (is_sglang_command(words)) return BackendKind::SgLang;
  if (is_vq_command(words)) return BackendKind::Velquarin;
  if (is_mlx_vlm_command(words)) return BackendKind::MlxVlm;
  if (is_ollama_command(words)) return BackendKind::Ollama;
  if (is_lms_command(words)) return BackendKind::Lms;
  const auto names = [&](std::string_view name) {
    return std::ranges::any_of(words,
                               [&](const std::string& word) { return names_program(word, name); });
  };
  if (names(kTrtLlmServe)) return BackendKind::TrtLlm;
  if (names(kLlamaServer)) return BackendKind::LlamaCpp;
  return std::nullopt;
}

// A line that no other rule takes: the first of its simple commands that starts a known
// server is the command line. "lms server start" without "lms load" is kept as the
// fallback.
std::optional<CommandLine> read_candidate(ScriptState& state, std::string_view line,
                                          ScriptLineSpan span,
                                          std::optional<CommandLine>& fallback) {
  if (line.starts_with("exec ")) line.remove_prefix(5);
  const std::string text = state.expand_with_arrays(line);
  for (std::vector<std::string>& words : simple_commands(shell_words(text))) {
    if (find_command_words(words, "lms", {"server", "start"}) && !is_lms_command(words)) {
      if (!fallback) fallback = CommandLine{BackendKind::Lms, text, std::move(words), span};
      continue;
    }
    if (const auto kind = server_kind(words)) {
      return CommandLine{*kind, text, std::move(words), span};
    }
  }
  return std::nullopt;
}

// Reads one line; answers the command line when this line is it.
std::optional<CommandLine> read_line(ScriptState& state, const ScriptLine& script_line,
                                     std::optional<CommandLine>& fallback) {
  const std::string_view line = util::trim_white_space(script_line.text);
  if (line.empty() || line.starts_with('#') || line.starts_with("set ")) return std::nullopt;
  if (line == "fi") {
    state.close_block();
    return std::nullopt;
  }
  if (read_if(state, line) || !state.reading()) return std::nullopt;
  const ScriptLineSpan& span = script_line.span;
  if (line.starts_with("export ")) {
    state.read_lines.push_back(span);
    read_export(state, line.substr(7));
    return std::nullopt;
  }
  if (read_array(state, line)) {
    state.read_lines.push_back(span);
    return std::nullopt;
  }
  if (auto assignment = parse_assignment(line)) {
    state.read_lines.push_back(span);
    state.vars[assignment->name] = state.expand(assignment->value);
    return std::nullopt;
  }
  return read_candidate(state, line, span, fallback);
}

// The words handed to `import_command` and the variables set on the command line in
// front of the server.
struct ServerWords {
  std::vector<std::string> words;
  std::vector<ShellAssignment> inline_env;
};

void add_inline_assignment(ServerWords& server, std::string_view word) {
  if (auto assignment = inline_assignment(word))
    server.inline_env.push_back(std::move(*assignment));
}

// "[wrappers] [NAME=VALUE...] PROGRAM serve ...": the words from the program's last path
// component on; wrappers such as "nohup", "env" or "uv run" are dropped.
std::optional<ServerWords> serve_form(const CommandLine& command) {
  const auto& words = command.words;
  for (std::size_t at = 0; at + 1 < words.size(); ++at) {
    const std::string_view program = last_path_component(words[at]);
    if (words[at + 1] != "serve" ||
        !(program == "vq" || program == "sglang" || program == "ollama" || program == "vllm")) {
      continue;
    }
    ServerWords server;
    for (std::size_t before = 0; before < at; ++before)
      add_inline_assignment(server, words[before]);
    server.words.emplace_back(program);
    server.words.insert(server.words.end(), words.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                        words.end());
    return server;
  }
  return std::nullopt;
}

// "[wrappers] [NAME=VALUE...] PROGRAM ..." for llama-server: the words from the program
// (its first word that names llama-server) on.
std::optional<ServerWords> llama_server_form(const CommandLine& command) {
  const auto& words = command.words;
  const auto program = std::ranges::find_if(
      words, [](const std::string& word) { return names_program(word, kLlamaServer); });
  if (program == words.end()) return std::nullopt;
  ServerWords server;
  for (auto before = words.begin(); before != program; ++before)
    add_inline_assignment(server, *before);
  server.words.assign(program, words.end());
  return server;
}

ServerWords server_words(const CommandLine& command) {
  if (auto server = serve_form(command)) return std::move(*server);
  if (command.kind == BackendKind::LlamaCpp) {
    if (auto server = llama_server_form(command)) return std::move(*server);
  }
  return ServerWords{command.words, {}};
}

// CAPS cut at "," and blanks, without repeats (ASCII case folded); then "vision" when
// the arguments configure multimodal input.
std::vector<std::string> capabilities(const ScriptState& state, const ArgMap& args) {
  std::vector<std::string> caps;
  const auto has = [&](std::string_view cap) {
    return std::ranges::any_of(caps, [&](const std::string& known) {
      return util::equals_ignoring_ascii_case(known, cap);
    });
  };
  if (const auto listed = state.vars.find("CAPS"); listed != state.vars.end()) {
    std::string_view rest = listed->second;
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

std::optional<std::string> script_var(const ScriptState& state, const std::string& name) {
  const auto found = state.vars.find(name);
  if (found == state.vars.end()) return std::nullopt;
  return found->second;
}

Recipe complete_recipe(const std::filesystem::path& path, ScriptState& state,
                       const CommandLine& command, ImportedCommand imported) {
  Recipe recipe;
  recipe.name = recipe_name_from_path(path);
  recipe.path = path;
  recipe.backend = command.kind;
  recipe.model = std::move(imported.model);
  recipe.binary = std::move(imported.binary);
  recipe.args = std::move(imported.args);
  if (command.kind == BackendKind::Ollama || command.kind == BackendKind::Lms) {
    const auto model = script_var(state, "MODEL");
    if ((recipe.model.empty() || recipe.model == "unknown") && model && !model->empty()) {
      recipe.model = *model;
    }
    for (const char* name : {"host", "port", "bind", "yes"}) recipe.args.erase(name);
    if (command.kind == BackendKind::Ollama) {
      state.env.erase("OLLAMA_HOST");
      state.env_prepend.erase("OLLAMA_HOST");
    }
  }
  if (command.kind == BackendKind::TrtLlm) recipe.image = script_var(state, "IMAGE");
  recipe.runtime = script_var(state, "RUNTIME");
  if (!recipe.runtime && command.text.contains("sglang-venv")) recipe.runtime = "sglang-venv";
  recipe.caps = capabilities(state, recipe.args);
  recipe.env = std::move(state.env);
  recipe.env_prepend = std::move(state.env_prepend);
  return recipe;
}

}  // namespace

std::expected<Recipe, EngineError> import_shell_script(const std::filesystem::path& path) {
  const auto text = read_recipe_file_text(path);
  if (!text) return std::unexpected(text.error());
  ScriptState state;
  std::optional<CommandLine> command;
  std::optional<CommandLine> fallback;
  for (const ScriptLine& line : script_lines(*text)) {
    command = read_line(state, line, fallback);
    if (state.refusal) {
      return std::unexpected(
          EngineError::RecipeParse{fmt::format("{}: {}", util::path_text(path), *state.refusal)});
    }
    if (command) break;
  }
  if (!command) command = std::move(fallback);
  if (!command) return std::unexpected(EngineError::NoBackendCommand{});
  state.read_lines.push_back(command->span);

  const ServerWords server = server_words(*command);
  for (const ShellAssignment& assignment : server.inline_env) {
    record_env(state, assignment.name, assignment.value);
  }
  auto imported = import_command(server.words, command->kind);
  if (!imported) return std::unexpected(imported.error());
  warn_not_carried(imported->not_carried);
  Recipe recipe = complete_recipe(path, state, *command, std::move(*imported));
  if (recipe.backend == BackendKind::LlamaCpp) settle_llama_program(recipe, server.words.front());
  warn_unexpanded(recipe);
  return loadable_import(std::move(recipe), *text, state.read_lines);
}

}  // namespace tesmari::engine::recipe
