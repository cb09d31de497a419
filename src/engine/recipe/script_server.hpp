#pragma once
// What a launch script starts, as its shell (bash, or cmd.exe for a batch file) would run
// it, and what the script had set up by then: the record both script readers give the
// recipe builder (script_recipe).

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/recipe/backend_kind.hpp"
#include "engine/recipe/import_load_check.hpp"
#include "engine/recipe/shell_text.hpp"

namespace tesmari::engine::recipe {

using NamedText = std::pair<std::string, ShellText>;

// The variables that give a recipe fields of its own: the model of ollama and lms, a
// trtllm image, the runtime, the capabilities.
inline constexpr std::array<std::string_view, 4> kScriptRecipeVariables = {"MODEL", "IMAGE",
                                                                           "RUNTIME", "CAPS"};

struct ScriptServer {
  BackendKind kind = BackendKind::Vllm;
  std::vector<ShellText> words;  // of the command that starts it, wrappers included
  std::size_t program = 0;       // the program's word
  // "NAME=value" set for the command alone: in front of it, then among its words
  // ("env X=1 …"), in order.
  std::vector<NamedText> inline_env;
  ScriptLineSpan lines;
};

struct ScriptSetting {
  // The variables the server inherits from the script, in the order they were exported.
  std::vector<NamedText> exported;
  // The script's MODEL, IMAGE, RUNTIME and CAPS, when it sets them.
  std::map<std::string, ShellText> variables;
  // The lines whose commands gave the recipe's values, in the order they ran.
  std::vector<ScriptLineSpan> read_lines;
  // The last change of folder before the server ("line 4: `cd /opt/llama.cpp`").
  std::optional<std::string> folder_change;
};

// What reading a script gave.
struct ScriptRun {
  std::optional<ScriptServer> server;
  ScriptSetting setting;
  // Why the import stops without a recipe: a bound the script passed, or bash's syntax
  // error before any server starts.
  std::optional<std::string> refusal;
  // Without a server: "line N: no server command that the import reads: `…` …", the
  // command that looked most like one and why it is not read.
  std::optional<std::string> unread_server;
  // What the recipe cannot know or follow, each with its line.
  std::vector<std::string> notes;
};

}  // namespace tesmari::engine::recipe
